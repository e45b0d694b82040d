#!/usr/bin/env node
// Opens a Trace Event Format file in speedscope in headless Chromium and
// checks what a person would see: the import succeeds, the expected tracks
// are listed and hold slices, each of them draws, and nothing on the page
// fails or reaches beyond 127.0.0.1. Screenshots and speedscope's own export
// of the import are kept in the artefacts directory.
//
//   node speedscope_test.mjs --trace FILE --artefacts DIR
//        [--expect-track THREAD]... [--allow-misnested]
import { existsSync } from 'node:fs';
import { basename, join } from 'node:path';
import { parseArgs } from 'node:util';

import { requirePrerequisites } from './lib/prerequisites.mjs';

const program = 'speedscope_test';

function usage(message) {
  console.error(`${program}: ${message}`);
  console.error(`usage: node speedscope_test.mjs --trace FILE --artefacts DIR ` +
    `[--expect-track THREAD]... [--allow-misnested]`);
  process.exit(2);
}

let args;
try {
  args = parseArgs({
    options: {
      trace: { type: 'string' },
      artefacts: { type: 'string' },
      'expect-track': { type: 'string', multiple: true, default: [] },
      'allow-misnested': { type: 'boolean', default: false },
    },
  }).values;
} catch (e) {
  usage(e.message);
}
if (!args.trace) usage('--trace is required');
if (!args.artefacts) usage('--artefacts is required');
if (!existsSync(args.trace)) usage(`no such trace file: ${args.trace}`);

requirePrerequisites(program, ['puppeteer-core', 'speedscope']);

const { colouredPixels, launchChromium, openGuardedPage, saveScreenshot } = await import('./lib/browser.mjs');
const speedscope = await import('./lib/speedscope.mjs');

const label = basename(args.trace).replace(/\.json$/, '');
const failures = [];
const fail = (text) => failures.push(text);

// The region below the toolbar, where the minimap and the flame chart draw.
async function timelineClip(page) {
  return page.evaluate(() => {
    const canvases = [...document.querySelectorAll('canvas')].map((c) => c.getBoundingClientRect());
    const top = Math.min(...canvases.filter((r) => r.y > 0).map((r) => r.y));
    return { x: 0, y: top, width: window.innerWidth, height: window.innerHeight - top };
  });
}

// Runs every check; returns the summary line. Failures that leave the rest
// meaningful are collected; the others throw.
async function check(browser, served) {
  const { page, guard } = await openGuardedPage(browser);
  await speedscope.openProfile(page, guard, served.viewerUrl, served.profileUrl(args.trace));
  const shots = [await saveScreenshot(page, args.artefacts, `${label}-opened`)];

  const { path: exported, model } = await speedscope.exportModel(
    browser, page, guard, join(args.artefacts, `${label}-export`));
  const tracks = speedscope.tracksOfModel(model);
  const listed = await speedscope.listedTracks(page);
  const modelNames = tracks.map((t) => t.name);
  if (JSON.stringify(listed) !== JSON.stringify(modelNames)) {
    fail(`the track selector lists [${listed.join(' | ')}] but speedscope's export holds ` +
      `[${modelNames.join(' | ')}]`);
  }

  const total = tracks.reduce((n, t) => n + t.slices.length, 0);
  if (total === 0) fail('speedscope shows no slice on any track');

  for (const expected of args['expect-track']) {
    const matching = tracks.filter((t) => t.thread === expected || t.name === expected);
    if (matching.length === 0) {
      fail(`no track "${expected}"; speedscope lists: ${modelNames.join(' | ') || '(none)'}`);
      continue;
    }
    const shown = matching.find((t) => t.slices.length > 0);
    if (!shown) {
      fail(`track "${expected}" holds no slice (${matching.map((t) => t.name).join(' | ')})`);
      continue;
    }
    await speedscope.showTrack(page, guard, shown.name);
    const file = `${label}-${expected.replace(/[^\w.-]+/g, '_')}`;
    shots.push(await saveScreenshot(page, args.artefacts, file));
    if ((await colouredPixels(page, await timelineClip(page))) === 0) {
      fail(`track "${shown.name}" holds ${shown.slices.length} slices but draws none`);
    }
  }

  const misnested = speedscope.misnestingWarnings(guard.messages);
  if (misnested.length > 0 && !args['allow-misnested']) {
    fail(`speedscope found slices that do not nest and drew them cut or stretched:\n  ` +
      misnested.slice(0, 5).join('\n  ') + (misnested.length > 5 ? `\n  ... ${misnested.length - 5} more` : ''));
  }
  for (const p of guard.problems) fail(p);

  return `${tracks.length} tracks, ${total} slices; screenshots: ${shots.join(', ')}; ` +
    `speedscope's export: ${exported}`;
}

const served = await speedscope.serveSpeedscope([args.trace]);
const chromium = await launchChromium();
let summary;
try {
  summary = await check(chromium.browser, served);
} catch (e) {
  fail(e.message);
} finally {
  await chromium.close();
  await served.server.close();
}

if (failures.length > 0) {
  for (const f of failures) console.error(`${program}: FAIL: ${args.trace}: ${f}`);
  process.exit(1);
}
console.log(`${program}: ok: ${args.trace}: ${summary}`);
