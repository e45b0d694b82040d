#!/usr/bin/env node
// Two traces in one html report (`qm-json --compare A B`): both summaries,
// and every latency distribution and counter that both traces have drawn
// once for each, in each trace's own colour.
//
//   node report_compare_test.mjs --qm-json EXE --tracegen EXE --trace A --artefacts DIR
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { requiredArgs, requirePrerequisites } from './lib/prerequisites.mjs';

const program = 'report_compare_test';
const args = requiredArgs(program, ['qm-json', 'tracegen', 'trace', 'artefacts']);
requirePrerequisites(program, ['puppeteer-core']);

const { launchChromium, openGuardedPage } = await import('./lib/browser.mjs');
const r = await import('./lib/report.mjs');
const check = r.checker(program);
mkdirSync(args.artefacts, { recursive: true });

// B: another run of the receiver, three times as long.
const b = join(args.artefacts, 'compare-b.qmtb');
r.run(args.tracegen, ['--events', '3000', '--seed', '2', '-o', b]);
const traces = [args.trace, b];
const file = r.makeReport(args['qm-json'], traces, join(args.artefacts, 'compare.html'));
// The first colour of each trace's sessions: report.js's traceColours.
const colours = [['#1565c0', '#42a5f5', '#0d47a1', '#64b5f6'], ['#e65100', '#ffa726', '#bf360c', '#ffb74d']];

const chromium = await launchChromium({ width: 1400, height: 1000 });
let summary = '';
try {
  const { page, guard, server } = await r.openReport(chromium.browser, openGuardedPage, file);
  try {
    const shots = await r.screenshots(page, args.artefacts, 'compare');
    for (const [i, trace] of traces.entries()) {
      const stats = r.statsOf(args['qm-json'], trace);
      const f = await r.summaryFigures(page, i);
      check.equal(f.occurrences, stats.total.count, `occurrences of trace ${'AB'[i]}`);
      check.equal(f.first_timestamp, stats.total.first, `first timestamp of trace ${'AB'[i]}`);
    }
    const charts = await r.chartPixels(page, colours.flat());
    const drawnIn = (c, t) => c.colours.slice(t * 4, t * 4 + 4).some((n) => n > 0);
    const overlaid = (kind) => charts.filter((c) => c.kind === kind && c.series >= 2);
    const latency = overlaid('latency');
    const counters = overlaid('counter');
    if (latency.length < 10) check.fail(`only ${latency.length} latency plots show both traces`);
    if (counters.length < 10) check.fail(`only ${counters.length} counter plots show both traces`);
    for (const c of [...latency, ...counters, ...overlaid('duration')]) {
      for (const t of [0, 1]) if (!drawnIn(c, t)) check.fail(`the ${c.kind} plot "${c.name}" draws nothing of trace ${'AB'[t]}`);
    }
    for (const c of charts) if (c.pixels === 0) check.fail(`the ${c.kind} plot "${c.name}" drew nothing`);
    // Both traces' rows in each latency table.
    const rows = (await r.tableRows(page, 'latency:audio_packet')) ?? [];
    for (const t of ['0', '1']) if (!rows.some((x) => x.trace === t)) check.fail(`no audio latency rows of trace ${t}`);
    for (const p of guard.problems) check.fail(p);
    summary = `${latency.length} latency and ${counters.length} counter plots overlay both traces; ${shots.join(', ')}`;
  } finally {
    await server.close();
  }
} catch (e) {
  check.fail(e.stack || e.message);
} finally {
  await chromium.close();
}
check.finish(summary);
