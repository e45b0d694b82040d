#!/usr/bin/env node
// The html report of traces that lack what it usually shows: no receiver
// session (only the device's audio sink), no audio (only video and the
// media player), and nothing decodable. Each page must load cleanly, draw
// whatever plots it has, and say what is missing; its figures must still be
// those of `qm-json --stats`.
//
//   node report_missing_test.mjs --qm-json EXE --tracegen EXE --trace SAMPLE
//        --undecodable JSONL --artefacts DIR
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { requiredArgs, requirePrerequisites, selectCases } from './lib/prerequisites.mjs';

const program = 'report_missing_test';
const args = requiredArgs(program, ['qm-json', 'tracegen', 'trace', 'undecodable', 'artefacts']);
requirePrerequisites(program, ['puppeteer-core']);

const { launchChromium, openGuardedPage } = await import('./lib/browser.mjs');
const r = await import('./lib/report.mjs');
const check = r.checker(program);
mkdirSync(args.artefacts, { recursive: true });

// A part of the sample, re-encoded as a trace of its own.
function sampleOnly(name, globs) {
  const jsonl = join(args.artefacts, `${name}.jsonl`);
  writeFileSync(jsonl, r.run(args['qm-json'], ['-q', args.trace, ...globs.flatMap((g) => ['--filter', g])]));
  const trace = join(args.artefacts, `${name}.qmtb`);
  r.run(args.tracegen, ['--from-jsonl', jsonl, '-o', trace]);
  return trace;
}

function encoded(name, jsonl) {
  const trace = join(args.artefacts, `${name}.qmtb`);
  r.run(args.tracegen, ['--from-jsonl', jsonl, '-o', trace]);
  return trace;
}

const cases = [
  {
    name: 'no-sessions',
    trace: () => sampleOnly('no-sessions', ['/castrelay/audio_sink_*']),
    missing: ['sessions', 'journey:audio_packet', 'journey:video_frame', 'durations'],
    kinds: ['counter', 'rate', 'markers'],
  },
  {
    name: 'no-audio',
    trace: () => sampleOnly('no-audio', ['*video*', '/castrelay/network_session_*', '/castrelay/media_player_*',
      '/castrelay/media_channel_*', '/castrelay/media_demuxer_*']),
    missing: ['journey:audio_packet'],
    absent: ['sessions', 'journey:video_frame'],
    kinds: ['states', 'counter', 'latency', 'duration'],
  },
  {
    name: 'only-undecodable',
    trace: () => encoded('only-undecodable', args.undecodable),
    missing: ['decoded', 'journey:audio_packet', 'durations'],
    kinds: [],
  },
];

const chromium = await launchChromium({ width: 1400, height: 1000 });
const done = [];
try {
  for (const c of selectCases(program, cases, args.only)) {
    const trace = c.trace();
    const file = r.makeReport(args['qm-json'], [trace], join(args.artefacts, `${c.name}.html`));
    const { page, guard, server } = await r.openReport(chromium.browser, openGuardedPage, file);
    try {
      const shots = await r.screenshots(page, args.artefacts, c.name);
      const notes = await r.missingNotes(page);
      const keys = notes.map((n) => n.key);
      for (const k of c.missing) if (!keys.includes(k)) check.fail(`${c.name}: the page does not say "${k}" is missing`);
      for (const k of c.absent ?? []) if (keys.includes(k)) check.fail(`${c.name}: the page says "${k}" is missing`);
      const charts = await r.chartPixels(page);
      for (const k of c.kinds) if (!charts.some((x) => x.kind === k)) check.fail(`${c.name}: no ${k} plot`);
      for (const x of charts) if (x.pixels === 0) check.fail(`${c.name}: the ${x.kind} plot "${x.name}" drew nothing`);
      const stats = r.statsOf(args['qm-json'], trace);
      const f = await r.summaryFigures(page);
      check.equal(f.occurrences, stats.total.count, `${c.name}: occurrences`);
      check.equal(f.without_data, stats.total.noData, `${c.name}: unknown or undecodable`);
      for (const p of guard.problems) check.fail(`${c.name}: ${p}`);
      done.push(`${c.name}: ${charts.length} plots, says missing ${keys.join(', ')}; ${shots[0]}`);
    } finally {
      await server.close();
      await page.close();
    }
  }
} catch (e) {
  check.fail(e.stack || e.message);
} finally {
  await chromium.close();
}
check.finish(done.join('; '));
