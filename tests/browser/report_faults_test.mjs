#!/usr/bin/env node
// The html report on small hand-made traces, each showing one way the page
// could mislead a person triaging playback, checked on what is drawn:
// - a counter holds its value: zoomed into a window with no sample, or with
//   one, its plot runs from the window's left edge to its right edge (or to
//   the session's end) at the value in force;
// - a counter whose only sample is its session's last occurrence is drawn;
// - every state a session entered shows in its strip, however brief, at
//   full zoom and zoomed in, and the legend gives its time and count; so too
//   for the busiest session of a generated 200,000-event trace;
// - a url of UTF-8 beyond ASCII stays in the session's facts, one that is
//   not UTF-8 keeps its readable part;
// - a rate at 60 frames a second reads about 60 in every window, the last
//   one included, and one dropped frame does not read as 60 a second.
//
//   node report_faults_test.mjs --qm-json EXE --tracegen EXE --trace SAMPLE --artefacts DIR
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { requiredArgs, requirePrerequisites, selectCases } from './lib/prerequisites.mjs';

const program = 'report_faults_test';
const args = requiredArgs(program, ['qm-json', 'tracegen', 'trace', 'artefacts']);
requirePrerequisites(program, ['puppeteer-core']);

const { launchChromium, openGuardedPage, saveScreenshot } = await import('./lib/browser.mjs');
const r = await import('./lib/report.mjs');
const check = r.checker(program);
const dir = join(args.artefacts, 'faults');
mkdirSync(dir, { recursive: true });
const shapes = r.recordShapes(args['qm-json'], args.trace);

const ms = 1e6;
const counterColour = '#1f77b4'; // a single trace's counter line
// The state strip's colours, in the order of the description's states.
const stateColours = { loading: '#f2c14e', playing: '#43a047', paused: '#7e57c2', seeking: '#29b6f6',
  buffering: '#fb8c00', ended: '#8d6e63' };

function page(name, occurrences) {
  const trace = r.writeTrace(args.tracegen, shapes, occurrences, join(dir, `${name}.qmtb`));
  return r.makeReport(args['qm-json'], [trace], join(dir, `${name}.html`));
}

async function stripColours(p, key) {
  const names = Object.keys(stateColours);
  const [strip] = (await r.chartPixels(p, Object.values(stateColours))).filter((c) => `${c.kind}:${c.name}` === key);
  if (!strip) return null;
  return Object.fromEntries(names.map((n, i) => [n, strip.colours[i]]));
}

async function legendOf(p, key) {
  return p.$eval(`.chart[data-chart="${key}"] + .legend`, (e) => e.textContent).catch(() => '');
}

const cases = [
  {
    name: 'held-counter',
    occurrences: [
      [1 * ms, 'network_session_created', { session_id: 5 }],
      [2 * ms, 'headroom_watcher_delay_changed', { session_id: 5, playback_delay_us: 120000 }],
      [500 * ms, 'headroom_watcher_delay_changed', { session_id: 5, playback_delay_us: 80000 }],
      [1000 * ms, 'network_session_destroyed', { session_id: 5 }],
      [1500 * ms, 'audio_sink_info', {}],
    ],
    async check(p) {
      const key = 'counter:session 5 headroom_watcher.playback_delay_us';
      for (const [from, to, right, what] of [[0.2, 0.3, 1, 'no sample inside'], [0.45, 0.55, 1, 'one sample inside'],
        [0.9, 1.1, 0.5, 'past the session\'s end']]) {
        await r.showWindow(p, from, to);
        const e = await r.drawnExtent(p, key, counterColour);
        const drawn = e && e.left !== null;
        if (!drawn || e.left > 0.02 || Math.abs(e.right - right) > 0.03) {
          check.fail(`held-counter: zoomed to ${from}-${to} s (${what}) the playback delay is drawn over ` +
            `${drawn ? `${e.left.toFixed(3)}-${e.right.toFixed(3)}` : 'nothing'} of the plot, not 0-${right}`);
        }
      }
      await saveScreenshot(p, dir, 'held-counter-zoomed');
    },
  },
  {
    name: 'last-sample-only',
    occurrences: [
      [1000, 'network_session_created', { session_id: 6 }],
      [9000, 'headroom_watcher_delay_changed', { session_id: 6, playback_delay_us: 40000 }],
    ],
    async check(p) {
      const key = 'counter:session 6 headroom_watcher.playback_delay_us';
      const e = await r.drawnExtent(p, key, counterColour);
      if (!e || e.left === null) check.fail('last-sample-only: the one sample at the session\'s last occurrence is not drawn');
    },
  },
  {
    name: 'short-states',
    occurrences: (() => {
      const o = [[0, 'media_channel_load_media', { session_id: 7 }],
        [1 * ms, 'media_player_media_state_changed', { session_id: 7, state: 2 }]];
      for (let k = 1; k <= 100; k++) {
        o.push([k * 10 * ms, 'media_channel_seek', { session_id: 7 }]);
        o.push([k * 10 * ms + 20000, 'media_player_media_state_changed', { session_id: 7, state: 2 }]);
        if (k <= 50) {
          o.push([k * 10 * ms + 5 * ms, 'media_channel_pause', { session_id: 7 }]);
          o.push([k * 10 * ms + 5 * ms + 10000, 'media_channel_play', { session_id: 7 }]);
        }
      }
      o.push([1005.5 * ms, 'media_player_media_state_changed', { session_id: 7, state: 4 }]);
      o.push([1005.5 * ms + 5000, 'media_player_media_state_changed', { session_id: 7, state: 2 }]);
      o.push([1200 * ms, 'media_player_media_state_changed', { session_id: 7, state: 5 }]);
      return o.sort((a, b) => a[0] - b[0]);
    })(),
    async check(p) {
      const key = 'states:session 7';
      for (const [from, to] of [[null, null], [0.3, 0.4]]) {
        if (from !== null) await r.showWindow(p, from, to);
        const seen = await stripColours(p, key);
        if (!seen) {
          check.fail('short-states: no state strip for session 7');
          return;
        }
        const wanted = from === null ? Object.keys(stateColours) : ['playing', 'paused', 'seeking'];
        for (const s of wanted) {
          if (!(seen[s] > 0)) check.fail(`short-states: ${s} is not visible in the strip ${from === null ? 'at full zoom' : `at ${from}-${to} s`}`);
        }
      }
      const legend = await legendOf(p, key);
      for (const want of ['seeking 2.00 ms ×100', 'paused 500 µs ×50', 'buffering 5.00 µs ×1', 'ended 0 ns ×1']) {
        if (!legend.includes(want)) check.fail(`short-states: the legend "${legend}" does not say "${want}"`);
      }
    },
  },
  {
    name: 'utf8-url',
    occurrences: [
      [1000, 'media_channel_load_media', { session_id: 8, url: r.byteString([0xc3, 0xbc, 0x78]) }],
      [2000, 'media_channel_load_media', { session_id: 9, url: r.byteString([0x68, 0xff, 0x41]) }],
    ],
    async check(p) {
      const rows = (await r.tableRows(p, 'sessions')) ?? [];
      const facts = (label) => rows.find((x) => x.cells[0] === label)?.cells[1];
      check.equal(facts('session 8'), 'url üx', 'the facts of a session whose url is UTF-8 beyond ASCII');
      check.equal(facts('session 9'), 'url h\ufffdA', 'the facts of a session whose url is not UTF-8');
    },
  },
  {
    name: 'rates',
    occurrences: (() => {
      const o = [[0, 'network_session_created', { session_id: 10 }]];
      for (let k = 0; k <= 26; k++) {
        const frame = { session_id: 10, timestamp: k };
        o.push([Math.round((k * 1000 * ms) / 60) + 1000, k === 13 ? 'video_stream_frame_dropped' : 'video_stream_frame_displayed', frame]);
      }
      o.push([450 * ms, 'network_session_destroyed', { session_id: 10 }]);
      return o;
    })(),
    async check(p) {
      const values = (key) => p.evaluate((k) => {
        const c = window.qmReport.charts.find((x) => `${x.kind}:${x.name}` === k);
        if (!c) return null;
        const box = c.box.querySelector('.chart-title')?.textContent ?? '';
        return { title: box, v: c.uplot.data[1].filter((v) => v !== null && v !== undefined) };
      }, key);
      const shown = await values('rate:session 10 frames_displayed');
      const dropped = await values('rate:session 10 frames_dropped');
      if (!shown || !dropped) {
        check.fail('rates: no plot of frames displayed or dropped for session 10');
        return;
      }
      if (shown.v.length === 0 || shown.v.some((v) => v < 48 || v > 66)) {
        check.fail(`rates: 60 frames a second read as ${[...new Set(shown.v)].join(', ')} per second`);
      }
      if (!(shown.v[shown.v.length - 1] >= 54)) check.fail(`rates: the last window reads ${shown.v[shown.v.length - 1]} per second`);
      if (!(Math.max(...dropped.v) <= 12)) check.fail(`rates: one dropped frame reads as ${Math.max(...dropped.v)} per second`);
      if (!/window/.test(shown.title)) check.fail(`rates: the plot does not say over what window it counts: "${shown.title}"`);
    },
  },
];

// The busiest session of a generated trace: every state it entered, at full
// zoom.
async function busySession(browser) {
  const trace = join(dir, 'events-200k.qmtb');
  r.run(args.tracegen, ['--events', '200000', '--seed', '1', '-o', trace]);
  const file = r.makeReport(args['qm-json'], [trace], join(dir, 'events-200k.html'));
  const { page: p, guard, server } = await r.openReport(browser, openGuardedPage, file);
  try {
    const busiest = await p.evaluate(() => {
      const t = window.qmReport.figures.traces[0];
      const ps = t.processes.filter((q) => q.states);
      ps.sort((a, b) => b.states.changes - a.states.changes);
      const q = ps[0];
      return q && { label: `session ${q.session}`, entered: Object.fromEntries(t.states.map((s, i) => [s, q.states.entered[i]])) };
    });
    if (!busiest) {
      check.fail('200k: no session has states');
      return;
    }
    const seen = await stripColours(p, `states:${busiest.label}`);
    for (const [s, n] of Object.entries(busiest.entered)) {
      if (n > 0 && !(seen?.[s] > 0)) check.fail(`200k: ${busiest.label} entered ${s} ${n} times, and the strip shows none`);
    }
    await saveScreenshot(p, dir, 'events-200k');
    for (const problem of guard.problems) check.fail(`200k: ${problem}`);
  } finally {
    await server.close();
    await p.close();
  }
}

// The busy session of a 200,000-event trace is a case too, for --only.
const selected = selectCases(program, [...cases, { name: '200k' }], args.only);
const chromium = await launchChromium({ width: 1400, height: 1000 });
const done = [];
try {
  for (const c of selected.filter((x) => x.name !== '200k')) {
    const file = page(c.name, c.occurrences);
    const { page: p, guard, server } = await r.openReport(chromium.browser, openGuardedPage, file);
    try {
      await saveScreenshot(p, dir, c.name);
      await c.check(p);
      for (const problem of guard.problems) check.fail(`${c.name}: ${problem}`);
      done.push(c.name);
    } finally {
      await server.close();
      await p.close();
    }
  }
  if (selected.some((x) => x.name === '200k')) {
    await busySession(chromium.browser);
    done.push('200k');
  }
} catch (e) {
  check.fail(e.stack || e.message);
} finally {
  await chromium.close();
}
check.finish(`${done.join(', ')}; screenshots in ${dir}`);
