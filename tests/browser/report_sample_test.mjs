#!/usr/bin/env node
// The html report of a trace, in headless Chromium, checked as a person would
// look at it: it loads with no console error and no request anywhere, every
// plot has drawn, the summary's figures are those of `qm-json --stats` and of
// the SQLite database of the same trace, the latencies and durations agree
// with the database's journeys and slices, every axis names its unit and
// no label is cut, dragging across one time plot zooms them all (and its
// ticks turn to microseconds), and a slow journey's link takes the time axis
// to it and marks its steps.
//
//   node report_sample_test.mjs --qm-json EXE --trace FILE --artefacts DIR
import { existsSync, mkdirSync } from 'node:fs';
import { basename, join } from 'node:path';

import { requiredArgs, requirePrerequisites } from './lib/prerequisites.mjs';

const program = 'report_sample_test';
const args = requiredArgs(program, ['qm-json', 'trace', 'artefacts']);
if (!existsSync(args.trace)) {
  console.error(`${program}: no such trace: ${args.trace}`);
  process.exit(2);
}
requirePrerequisites(program, ['puppeteer-core']);

const { launchChromium, openGuardedPage } = await import('./lib/browser.mjs');
const r = await import('./lib/report.mjs');

const check = r.checker(program);
const name = basename(args.trace).replace(/\.\w+$/, '');
mkdirSync(args.artefacts, { recursive: true });
const page_file = r.makeReport(args['qm-json'], [args.trace], join(args.artefacts, `${name}-report.html`));
const database = join(args.artefacts, `${name}.sqlite`);
r.run(args['qm-json'], ['--format', 'sqlite', '-q', '-o', database, args.trace]);
const stats = r.statsOf(args['qm-json'], args.trace);

async function summaryAgrees(page) {
  const f = await r.summaryFigures(page);
  check.equal(f.occurrences, stats.total.count, 'occurrences against --stats');
  check.equal(f.without_data, stats.total.noData, 'unknown or undecodable against --stats');
  check.equal(f.first_timestamp, stats.total.first, 'first timestamp against --stats');
  check.equal(f.last_timestamp, stats.total.last, 'last timestamp against --stats');
  check.equal(f.occurrences_text.replace(/,/g, ''), stats.total.count, 'occurrences as written');

  const events = await r.tableRows(page, 'events');
  check.equal(events.length, stats.rows.size, 'event names in the summary against --stats');
  for (const row of events) {
    const s = stats.rows.get(row.event);
    if (!s) {
      check.fail(`event ${row.event} is in the page but not in --stats`);
      continue;
    }
    check.equal(row.cells.slice(1).map((c) => c.replace(/,/g, '')).join(' '),
      `${s.count} ${s.noData} ${s.first} ${s.last}`, `${row.event} against --stats`);
  }

  const [db] = r.query(database, 'SELECT count(*) AS n, count(error) AS failed, min(timestamp) AS first, ' +
    'max(timestamp) AS last, count(DISTINCT session_id) AS sessions FROM events');
  check.equal(f.occurrences, db.n, 'occurrences against the database');
  check.equal(f.without_data, db.failed, 'undecodable against the database');
  check.equal(f.first_timestamp, db.first, 'first timestamp against the database');
  check.equal(f.last_timestamp, db.last, 'last timestamp against the database');
  check.equal(f.sessions, db.sessions, 'sessions against the database');

  const sessions = await r.tableRows(page, 'sessions');
  const perSession = r.query(database, 'SELECT session_id, count(*) AS n FROM events GROUP BY session_id');
  check.equal(sessions.length, perSession.length, 'rows of the sessions table against the database');
  for (const s of perSession) {
    const label = s.session_id === null ? 'device' : `session ${s.session_id}`;
    const row = sessions.find((x) => x.cells[0] === label);
    if (!row) check.fail(`no row for ${label} in the sessions table`);
    else check.equal(row.figures.process_occurrences, s.n, `occurrences of ${label} against the database`);
  }
  const reasons = r.query(database, 'SELECT error, count(*) AS n FROM events WHERE error IS NOT NULL GROUP BY error');
  const shown = (await r.tableRows(page, 'undecodable')) ?? [];
  check.equal(shown.length, reasons.length, 'reasons for undecodable occurrences against the database');
  for (const reason of reasons) {
    const row = shown.find((x) => x.reason === reason.error);
    check.equal(row ? row.figures.reason_count : 'nothing', reason.n, `occurrences that "${reason.error}"`);
  }
}

// Each step of each journey: its count and longest time as the journeys
// table has them; every closed slice's count and longest duration.
async function distributionsAgree(page) {
  const steps = r.query(database, 'SELECT journey, previous_stage AS "from", stage AS "to", count(*) AS n, ' +
    'max(since_previous) AS longest FROM journeys WHERE step > 0 GROUP BY 1, 2, 3');
  if (steps.length === 0) check.fail('the database holds no journey steps to compare with');
  for (const s of steps) {
    const key = s.from === s.to ? `in ${s.from}` : `${s.from} → ${s.to}`;
    const rows = (await r.tableRows(page, `latency:${s.journey}`)) ?? [];
    const row = rows.find((x) => x.step === key);
    if (!row) {
      check.fail(`no latency row "${key}" for ${s.journey}`);
      continue;
    }
    check.equal(row.figures.count, s.n, `${s.journey} ${key}: steps`);
    check.equal(row.figures.max, s.longest, `${s.journey} ${key}: longest`);
  }
  const kinds = r.query(database, 'SELECT journey, count(DISTINCT journey_id) AS n FROM journeys GROUP BY journey');
  const counted = await page.$$eval('[data-figure="journeys"]', (els) => els.map((e) => Number(e.dataset.value)));
  check.equal(counted.join(' '), kinds.map((k) => k.n).join(' '), 'journeys of each kind against the database');

  const slices = r.query(database, "SELECT name || ' in ' || stage AS key, " +
    "sum(status = 'closed') AS closed, sum(status = 'open') AS open, sum(status = 'unmatched') AS unmatched, " +
    "max(CASE WHEN status = 'closed' THEN duration END) AS longest FROM slices " +
    "WHERE name IN ('get_frame', 'probe', 'update', 'seek', 'reset') GROUP BY 1");
  const shown = (await r.tableRows(page, 'durations')) ?? [];
  check.equal(shown.length, slices.length, 'kinds of slices against the database');
  for (const s of slices) {
    const row = shown.find((x) => x.slice === s.key);
    if (!row) {
      check.fail(`no durations row "${s.key}"`);
      continue;
    }
    check.equal(`${row.figures.count} ${row.figures.open} ${row.figures.unmatched}`,
      `${s.closed} ${s.open} ${s.unmatched}`, `${s.key}: closed, open and unmatched`);
    if (s.closed > 0) check.equal(row.figures.max, s.longest, `${s.key}: longest`);
  }

  // Each track is a plot, or a line of text when it held one value.
  const tracks = r.query(database, 'SELECT track, session_id, count(*) AS n FROM counters GROUP BY 1, 2');
  const counters = await page.$$eval('[data-counter]', (all) => all.map((c) => ({
    key: c.dataset.counter, samples: Number(c.dataset.samples),
  })));
  check.equal(counters.length, tracks.length, 'counter plots and lines against the tracks of the database');
  for (const t of tracks) {
    const key = `${t.session_id === null ? 'device' : `session ${t.session_id}`} ${t.track}`;
    const one = counters.find((n) => n.key === key);
    check.equal(one ? one.samples : 'nothing', t.n, `samples of ${key}`);
  }
}

async function everyPlotDrew(page) {
  const charts = await r.chartPixels(page);
  const kinds = new Set(charts.map((c) => c.kind));
  for (const k of ['states', 'markers', 'counter', 'rate', 'latency', 'latency-over-time', 'duration', 'duration-over-time']) {
    if (!kinds.has(k)) check.fail(`the page has no ${k} plot`);
  }
  for (const c of charts) if (c.pixels === 0) check.fail(`the ${c.kind} plot "${c.name}" drew nothing`);
  return charts.length;
}

// The unit a counter's axis must name, from its field.
function unitOf(field) {
  if (/_(us|ns|ms)$/.test(field)) return /^(s|ms|µs|ns)$/;
  if (field === 'percent_filled') return /^%$/;
  if (/_frames$/.test(field)) return /^audio frames$/;
  if (/samples_per_channel$/.test(field)) return /^samples per channel$/;
  return new RegExp(`^${field}$`);
}

async function axesAreReadable(page, when) {
  const axes = await r.axesOf(page);
  for (const a of axes) {
    for (const c of a.clipped) check.fail(`${when}: the ${a.kind} plot "${a.name}" cuts its ${c}`);
    if (a.kind === 'counter') {
      const field = a.name.slice(a.name.lastIndexOf('.') + 1);
      if (!unitOf(field).test(a.yLabel)) check.fail(`${when}: the axis of "${a.name}" reads "${a.yLabel}", not its unit`);
      if (a.yTicks.length < 3) check.fail(`${when}: "${a.name}" has ${a.yTicks.length} ticks on its axis`);
    }
    if (a.kind === 'rate' && a.yLabel !== 'per second') check.fail(`${when}: the rate "${a.name}" reads "${a.yLabel}"`);
    if (/over-time$/.test(a.kind) && !/^(s|ms|µs|ns)$/.test(a.yLabel)) {
      check.fail(`${when}: the axis of "${a.name}" reads "${a.yLabel}", not a unit of time`);
    }
    if (a.kind === 'latency' && !a.yTicks.includes('100%')) check.fail(`${when}: "${a.name}" has no 100% tick`);
  }
  return axes.filter((a) => a.kind === 'axis');
}

async function zoomMovesEveryTimePlot(page, shots) {
  const before = await r.timeRanges(page);
  const target = await page.$eval('.chart[data-chart^="counter:"]', (c) => c.dataset.chart);
  await r.dragAcross(page, target, 0.3, 0.6);
  const after = await r.timeRanges(page);
  const [min, max] = after[0];
  if (!(max - min < (before[0][1] - before[0][0]) * 0.5)) check.fail(`dragging across ${target} did not zoom it`);
  after.forEach(([a, b], i) => {
    if (a !== min || b !== max) check.fail(`time plot ${i} shows ${a}–${b} after the zoom, not ${min}–${max}`);
  });
  shots.push(await (await import('./lib/browser.mjs')).saveScreenshot(page, args.artefacts, `${name}-zoomed`));
  // Zoomed to less than a millisecond, the time axis reads microseconds.
  await r.showWindow(page, 0.131531, 0.132192);
  for (const a of await axesAreReadable(page, 'zoomed to 661 us')) {
    if (a.xTicks.length < 3 || !a.xTicks.every((t) => t.endsWith(' µs'))) {
      check.fail(`zoomed to 661 us, the time axis reads ${a.xTicks.join(', ')}`);
    }
  }
  return after.length;
}

async function journeyLinkZooms(page, shots) {
  const link = await page.$('a.journey');
  if (!link) {
    check.fail('no slow journey to follow');
    return;
  }
  const [from, to] = (await link.evaluate((a) => a.getAttribute('href'))).slice(3).split(',').map(Number);
  await link.click();
  const [[min, max]] = await r.timeRanges(page);
  if (!(min <= from / 1e6 && max >= to / 1e6 && max - min < 0.5)) {
    check.fail(`following the slowest journey (${from}–${to} us) shows ${min}–${max} s`);
  }
  // Its steps are marked on the plots of its stages and of its steps' latencies.
  const marked = (await r.chartPixels(page, ['#111111'])).filter((c) => c.colours[0] > 0);
  for (const kind of ['counter', 'latency-over-time']) {
    if (!marked.some((c) => c.kind === kind)) check.fail(`following the slowest journey marks no ${kind} plot`);
  }
  shots.push(await (await import('./lib/browser.mjs')).saveScreenshot(page, args.artefacts, `${name}-journey`));
}

const chromium = await launchChromium({ width: 1400, height: 1000 });
let summary = '';
try {
  const { page, guard, server } = await r.openReport(chromium.browser, openGuardedPage, page_file);
  try {
    const shots = await r.screenshots(page, args.artefacts, `${name}-report`);
    shots.push(await r.elementShot(page, '.session', args.artefacts, `${name}-first-session`));
    const drawn = await everyPlotDrew(page);
    for (const a of await axesAreReadable(page, 'all of it')) {
      if (a.xTicks.length < 4 || !a.xTicks.every((t) => t.endsWith(' ms'))) {
        check.fail(`the time axis of a trace of 0.39 s reads ${a.xTicks.join(', ')}`);
      }
    }
    await summaryAgrees(page);
    await distributionsAgree(page);
    const timePlots = await zoomMovesEveryTimePlot(page, shots);
    await journeyLinkZooms(page, shots);
    const requests = server.requests.map((q) => q.path);
    if (requests.join() !== '/report.html') check.fail(`the page asked for more than itself: ${requests.join(', ')}`);
    for (const p of guard.problems) check.fail(p);
    summary = `${drawn} plots drawn (${timePlots} on the time axis); screenshots: ${shots.join(', ')}`;
  } finally {
    await server.close();
  }
} catch (e) {
  check.fail(e.stack || e.message);
} finally {
  await chromium.close();
}
check.finish(`${args.trace}: ${summary}`);
