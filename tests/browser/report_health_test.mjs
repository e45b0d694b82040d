#!/usr/bin/env node
// The health headline of the html report, in headless Chromium: every figure
// it shows, for the whole trace and for each session, is the one
// `qm-json --format health` writes for the same trace, and those figures
// are what the SQLite database of the trace gives (exactly for counts, sums,
// smallest and largest values and medians of few distinct values, within a
// bin of 1/64 for end-to-end quantiles); the figures out of range and the
// quantiles of few samples are marked where the document says; a healthy
// receiver has no figure out of range, and a stalling decoder's drops are.
//
//   node report_health_test.mjs --qm-json EXE --tracegen EXE --trace SAMPLE --artefacts DIR
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { requiredArgs, requirePrerequisites } from './lib/prerequisites.mjs';

const program = 'report_health_test';
const args = requiredArgs(program, ['qm-json', 'tracegen', 'trace', 'artefacts']);
requirePrerequisites(program, ['puppeteer-core']);

const { launchChromium, openGuardedPage, saveScreenshot } = await import('./lib/browser.mjs');
const r = await import('./lib/report.mjs');
const check = r.checker(program);
const dir = join(args.artefacts, 'health');
mkdirSync(dir, { recursive: true });

// What the database says of each figure, per session (null: the device) and
// for the whole trace ('trace'): [exact value] or [value, relative tolerance].
function fromDatabase(database) {
  const q = (sql) => r.query(database, sql);
  const scopes = new Map();
  const scope = (s) => {
    const key = s === undefined ? 'trace' : s;
    if (!scopes.has(key)) scopes.set(key, {});
    return scopes.get(key);
  };
  const sessions = q('SELECT DISTINCT session_id AS s FROM events').map((x) => x.s);
  const put = (name, bySession, total, tolerance) => {
    for (const s of sessions) scope(s)[name] = [bySession.get(s) ?? 0, tolerance];
    scope()[name] = [total, tolerance];
  };
  const count = (names, where = '') => {
    const list = names.map((n) => `'/castrelay/${n}'`).join(', ');
    const rows = q(`SELECT session_id AS s, count(*) AS n FROM events e WHERE name IN (${list}) ${where} GROUP BY 1`);
    return [new Map(rows.map((x) => [x.s, x.n])), rows.reduce((a, x) => a + x.n, 0)];
  };
  const [shown, shownAll] = count(['video_stream_frame_displayed', 'media_video_sink_frame_displayed']);
  const [dropped, droppedAll] = count(['video_stream_frame_dropped', 'media_video_sink_frame_dropped']);
  put('video.frames_displayed', shown, shownAll);
  put('video.frames_dropped', dropped, droppedAll);
  const share = (d, s) => (d + s > 0 ? Math.round((d / (d + s)) * 100000) / 1000 : null);
  for (const s of sessions) scope(s)['video.frames_dropped_pct'] = [share(dropped.get(s) ?? 0, shown.get(s) ?? 0)];
  scope()['video.frames_dropped_pct'] = [share(droppedAll, shownAll)];
  put('audio.packets_played', ...count(['audio_sink_write_data', 'media_audio_queue_push_packet']));
  put('audio.silence_pushed', ...count(['audio_sink_write_silence', 'media_audio_queue_push_silence']));
  const drops = q('SELECT e.session_id AS s, sum(d.dropped_samples_per_channel) AS n FROM audio_sink_dropped_samples d ' +
    'JOIN events e USING (seq) GROUP BY 1');
  put('audio.samples_dropped', new Map(drops.map((x) => [x.s, x.n])), drops.reduce((a, x) => a + x.n, 0));
  put('errors', ...count(['media_player_error_changed', 'media_demuxer_interrupt', 'media_demuxer_probe_end'],
    "AND (name != '/castrelay/media_demuxer_probe_end' OR (SELECT ffmpeg_rc FROM media_demuxer_probe_end p WHERE p.seq = e.seq) != 0)"));
  put('flushes', ...count(['audio_flush', 'audio_reorder_buffer_flush', 'audio_queue_flush', 'video_decoder_begin_flush']));
  put('seeks', ...count(['media_channel_seek', 'media_demuxer_seek', 'video_decoder_seek', 'media_video_sink_seek',
    'media_audio_sink_seek']));

  // Journeys end to end: from the first step to the last, of those with two.
  for (const [kind, prefix] of [['video_frame', 'video'], ['audio_packet', 'audio']]) {
    const rows = q(`SELECT session_id AS s, max(timestamp) - min(timestamp) AS total FROM journeys WHERE journey = '${kind}' ` +
      'GROUP BY journey_id HAVING count(*) > 1');
    const of = (s) => rows.filter((x) => s === undefined || x.s === s).map((x) => x.total).sort((a, b) => a - b);
    for (const s of [...sessions, undefined]) {
      const totals = of(s);
      scope(s)[`${prefix}.e2e_count`] = [totals.length];
      const rank = (p) => totals[Math.max(1, Math.ceil(p * totals.length)) - 1];
      // Within its bin (1/64) and the rounding to whole microseconds.
      scope(s)[`${prefix}.e2e_p50_us`] = totals.length ? [rank(0.5) / 1000, 1 / 64, 0.5] : [null];
      scope(s)[`${prefix}.e2e_p99_us`] = totals.length ? [rank(0.99) / 1000, 1 / 64, 0.5] : [null];
    }
  }

  // The playback delay: each sample of the sessions' delay tracks.
  const delays = q("SELECT session_id AS s, value AS v FROM counters WHERE track IN " +
    "('headroom_watcher.playback_delay_us', 'media_audio_queue.playback_delay_us')");
  for (const s of [...sessions, undefined]) {
    const v = delays.filter((x) => s === undefined || x.s === s).map((x) => x.v).sort((a, b) => a - b);
    scope(s)['audio.playback_delay_min_us'] = [v.length ? v[0] : null];
    scope(s)['audio.playback_delay_median_us'] = [v.length ? v[Math.max(1, Math.ceil(0.5 * v.length)) - 1] : null];
    scope(s)['audio.playback_delay_max_us'] = [v.length ? v[v.length - 1] : null];
  }

  // How long the decoder's queue held 0: each sample holds until the next
  // of its session, or its session's last occurrence.
  const held = q('WITH last AS (SELECT session_id, max(timestamp) AS t FROM events GROUP BY 1), ' +
    "held AS (SELECT c.session_id AS s, c.value AS v, coalesce(lead(c.timestamp) OVER (PARTITION BY c.session_id ORDER BY c.seq), " +
    "l.t) - c.timestamp AS ns FROM counters c JOIN last l ON l.session_id IS c.session_id WHERE c.track = 'video_decoder.queue_size') " +
    'SELECT s, sum(CASE WHEN v = 0 THEN ns ELSE 0 END) AS zero, sum(ns) AS seen FROM held GROUP BY s');
  for (const s of [...sessions, undefined]) {
    const rows = held.filter((x) => s === undefined || x.s === s);
    const zero = rows.reduce((a, x) => a + x.zero, 0);
    const seen = rows.reduce((a, x) => a + x.seen, 0);
    scope(s)['video.decoder_queue_empty_us'] = [rows.length ? Math.round(zero / 1000) : null];
    scope(s)['video.decoder_queue_empty_pct'] = [rows.length && seen > 0 ? Math.round((zero / seen) * 100000) / 1000 : null];
  }
  return scopes;
}

function agrees(got, [want, tolerance, slack = 0], what) {
  if (want === null || got === null) {
    check.equal(got, want, what);
  } else if (tolerance) {
    if (!(Math.abs(got - want) <= want * tolerance + slack)) check.fail(`${what}: ${got}, the database gives ${want}`);
  } else if (typeof want === 'number' && !Number.isInteger(want)) {
    if (!(Math.abs(got - want) < 1e-9 * Math.max(1, Math.abs(want)))) check.fail(`${what}: ${got}, the database gives ${want}`);
  } else {
    check.equal(got, want, what);
  }
}

// The sample, a receiver whose video decoder stalls (dropped frames), and
// three sessions with seeks, each a few seconds long.
const traces = [['sample', args.trace]];
for (const [scenario, duration] of [['decoder-stall', '5s'], ['multi-session', '6s']]) {
  const trace = join(dir, `${scenario}.qmtb`);
  r.run(args.tracegen, ['--scenario', scenario, '--duration', duration, '--seed', '2', '-o', trace]);
  traces.push([scenario, trace]);
}

const chromium = await launchChromium({ width: 1400, height: 1000 });
const done = [];
try {
  for (const [name, trace] of traces) {
    const doc = JSON.parse(r.run(args['qm-json'], ['--format', 'health', '-q', trace]));
    const database = join(dir, `${name}.sqlite`);
    r.run(args['qm-json'], ['--format', 'sqlite', '-q', '-o', database, trace]);
    const want = fromDatabase(database);
    const file = r.makeReport(args['qm-json'], [trace], join(dir, `${name}.html`));
    const { page, guard, server } = await r.openReport(chromium.browser, openGuardedPage, file);
    try {
      await saveScreenshot(page, dir, `${name}-headline`);
      const cells = await page.$$eval('[data-table="health"] td[data-figure]', (all) => all.map((c) => ({
        figure: c.dataset.figure, scope: c.dataset.scope, value: JSON.parse(c.dataset.value),
        out: c.classList.contains('out'), few: c.textContent.includes('†'),
      })));
      const scopes = [['trace', null, doc], ...doc.sessions.map((s) => [`process-${s.process}`, s.session, s])];
      const names = Object.keys(doc.definitions);
      check.equal(cells.length, names.length * scopes.length, `${name}: figures in the headline`);
      for (const [key, session, s] of scopes) {
        const where = key === 'trace' ? 'the whole trace' : session === null ? 'the device' : `session ${session}`;
        for (const n of names) {
          const cell = cells.find((c) => c.scope === key && c.figure === n);
          if (!cell) {
            check.fail(`${name}: the headline has no ${n} of ${where}`);
            continue;
          }
          check.equal(JSON.stringify(cell.value), JSON.stringify(s.figures[n]), `${name}: ${n} of ${where} against --format health`);
          check.equal(cell.out, s.out_of_range.some((o) => o.figure === n), `${name}: ${n} of ${where} marked out of range`);
          check.equal(cell.few, n in s.few_samples, `${name}: ${n} of ${where} marked as of few samples`);
          const db = want.get(key === 'trace' ? 'trace' : session);
          if (db && n in db) agrees(s.figures[n], db[n], `${name}: ${n} of ${where} against the database`);
          else check.fail(`${name}: the test has no query for ${n}`);
        }
      }
      const reasons = await page.$$eval('ul.reasons li', (all) => all.map((e) => e.dataset.outOfRange));
      const outs = new Set(scopes.flatMap(([, , s]) => s.out_of_range.map((o) => o.figure)));
      check.equal([...new Set(reasons)].sort().join(' '), [...outs].sort().join(' '), `${name}: figures said out of range`);
      for (const p of guard.problems) check.fail(`${name}: ${p}`);
      done.push(`${name}: ${cells.length} figures, ${outs.size} out of range`);
    } finally {
      await server.close();
      await page.close();
    }
  }
  const healthy = join(dir, 'healthy.qmtb');
  r.run(args.tracegen, ['--scenario', 'healthy', '--duration', '5s', '--seed', '2', '-o', healthy]);
  const fine = JSON.parse(r.run(args['qm-json'], ['--format', 'health', '-q', healthy]));
  for (const s of [fine, ...fine.sessions]) {
    for (const o of s.out_of_range) check.fail(`healthy: ${o.figure} ${o.value} is out of range: ${o.reason}`);
  }
  const stalled = JSON.parse(r.run(args['qm-json'], ['--format', 'health', '-q', traces[1][1]]));
  if (!stalled.out_of_range.some((o) => o.figure === 'video.frames_dropped_pct')) {
    check.fail(`decoder-stall: ${stalled.figures['video.frames_dropped_pct']} % of frames dropped is not out of range`);
  }
} catch (e) {
  check.fail(e.stack || e.message);
} finally {
  await chromium.close();
}
check.finish(done.join('; '));
