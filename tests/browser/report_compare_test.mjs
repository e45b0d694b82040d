#!/usr/bin/env node
// Two traces in one html report (`qm-json --compare A B`): both summaries,
// the headline's figures of both side by side as `--format health` gives
// them, with B's difference; both traces from their own start, the shorter
// one's span shown first; and every latency distribution and counter that
// both traces have drawn once for each, in each trace's own colour.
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
    const docs = traces.map((t) => JSON.parse(r.run(args['qm-json'], ['--format', 'health', '-q', t])));
    const cells = await page.$$eval('[data-table="health-compare"] td', (all) => all.map((c) => ({
      figure: c.dataset.figure, trace: c.dataset.trace, value: c.dataset.value, difference: c.dataset.difference,
      text: c.textContent,
    })));
    for (const n of Object.keys(docs[0].definitions)) {
      for (const t of [0, 1]) {
        const cell = cells.find((c) => c.figure === n && c.trace === String(t));
        check.equal(cell ? cell.value : 'nothing', JSON.stringify(docs[t].figures[n]), `${n} of trace ${'AB'[t]} in the headline`);
      }
      const [a, b] = docs.map((d) => d.figures[n]);
      const diff = cells.find((c) => c.difference === n);
      if (!diff) check.fail(`no difference of ${n}`);
      else if (typeof a === 'number' && typeof b === 'number' && a !== b && !/^[+−]/.test(diff.text)) {
        check.fail(`the difference of ${n} (${a} and ${b}) reads "${diff.text}"`);
      }
    }
    // Both from their start; at first the shorter one's span, all of it.
    const ends = await page.evaluate(() => window.qmReport.figures.traces.map((t) => t.end_us / 1e6));
    const [[min, max]] = await r.timeRanges(page);
    if (!(min === 0 && Math.abs(max - Math.min(...ends)) < 1e-6)) {
      check.fail(`the time axis first shows ${min}-${max} s, not the shorter trace's 0-${Math.min(...ends)} s`);
    }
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
