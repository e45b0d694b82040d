#!/usr/bin/env node
// Pins how speedscope imports Trace Event Format files, since the Chrome
// export is shaped around it: how tracks are named and ordered, which phases
// it draws, and what it does with zero-length and overlapping slices. A new
// speedscope that behaves otherwise fails here, not in a reader's browser.
//
//   node speedscope_import_test.mjs --artefacts DIR
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { requirePrerequisites } from './lib/prerequisites.mjs';

const program = 'speedscope_import_test';
requirePrerequisites(program, ['puppeteer-core', 'speedscope']);

const { launchChromium, openGuardedPage, saveScreenshot } = await import('./lib/browser.mjs');
const speedscope = await import('./lib/speedscope.mjs');

const { artefacts } = parseArgs({ options: { artefacts: { type: 'string', default: 'artefacts' } } }).values;
const fixtures = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const importFixture = join(fixtures, 'speedscope-import.trace.json');
const pipelineFixture = join(fixtures, 'pipeline.trace.json');
const noSlicesFixture = join(fixtures, 'instants-and-counters.trace.json');

let chromium;
let served;

before(async () => {
  served = await speedscope.serveSpeedscope([
    importFixture,
    noSlicesFixture,
    ['pipeline.chrome.json', pipelineFixture],
  ]);
  chromium = await launchChromium();
});

after(async () => {
  await chromium?.close();
  await served?.server.close();
});

// Opens a fixture and resolves to { tracks, warnings, problems }.
async function importInSpeedscope(file, name) {
  const { page, guard } = await openGuardedPage(chromium.browser);
  try {
    await speedscope.openProfile(page, guard, served.viewerUrl, served.profileUrl(file));
    await saveScreenshot(page, artefacts, name);
    const { model } = await speedscope.exportModel(chromium.browser, page, guard, join(artefacts, `${name}-export`));
    return {
      tracks: speedscope.tracksOfModel(model),
      listed: await speedscope.listedTracks(page),
      warnings: speedscope.misnestingWarnings(guard.messages),
      problems: guard.problems,
    };
  } finally {
    await page.close();
  }
}

// [name, start, end, depth] for each slice of the track whose thread is named.
function slicesOf(tracks, thread) {
  const track = tracks.find((t) => t.thread === thread);
  assert.ok(track, `no track for thread ${thread}`);
  return track.slices.map((s) => [s.name, s.start, s.end, s.depth]);
}

describe('speedscope importing a Trace Event Format file', () => {
  let imported;
  before(async () => {
    imported = await importInSpeedscope(importFixture, 'speedscope-import');
  });

  test('loads without a page problem and lists in its selector what it imported', () => {
    assert.deepEqual(imported.problems, []);
    assert.deepEqual(imported.listed, imported.tracks.map((t) => t.name));
  });

  test('makes one track per pid and tid with a slice, named from the metadata and ordered by pid then tid', () => {
    // Sort indices do not count: "late pid" has the lowest process_sort_index
    // and "sorted_first" the lowest thread_sort_index. Threads with only
    // instants or counters get no track.
    assert.deepEqual(imported.tracks.map((t) => t.name), [
      'early pid (pid 2), sorted_last (tid 3)',
      'early pid (pid 2), sorted_first (tid 9)',
      'early pid (pid 2), zero_only (tid 20)',
      'early pid (pid 2), zero_inside (tid 21)',
      'early pid (pid 2), zero_at_boundary (tid 22)',
      'early pid (pid 2), no_dur (tid 23)',
      'early pid (pid 2), overlap (tid 30)',
      'early pid (pid 2), overlap_same_name (tid 31)',
      'early pid (pid 2), nested_shared_edges (tid 32)',
      'early pid (pid 2), adjacent (tid 33)',
      'late pid (pid 5), starts_late (tid 1)',
      'unnamed_process (pid 7, tid 1)',
      'pid 8, tid 1',
    ]);
  });

  test('draws only durations: instants, counters and flows add no slice', () => {
    assert.deepEqual(slicesOf(imported.tracks, 'sorted_first'), [['a', 0, 10, 0]]);
    assert.deepEqual(slicesOf(imported.tracks, 'sorted_last'), [['b', 0, 10, 0]]);
  });

  test('starts every track at its own first slice', () => {
    assert.deepEqual(slicesOf(imported.tracks, 'starts_late'), [['late', 0, 10, 0]]);
    // The slice without a dur counts as the track's start, though not drawn.
    assert.deepEqual(slicesOf(imported.tracks, 'no_dur'), [['d', 5, 10, 0]]);
  });

  test('drops zero-length slices, and one that starts with a longer slice stretches both to the track end', () => {
    assert.deepEqual(slicesOf(imported.tracks, 'zero_only'), []);
    assert.deepEqual(slicesOf(imported.tracks, 'zero_inside'), [['outer', 0, 10, 0]]);
    assert.deepEqual(slicesOf(imported.tracks, 'zero_at_boundary'), [
      ['before', 0, 10, 0], ['next', 10, 25, 0], ['zero', 10, 25, 1], ['later', 20, 25, 2],
    ]);
  });

  test('keeps slices that nest or touch, also when they share a start or an end', () => {
    assert.deepEqual(slicesOf(imported.tracks, 'nested_shared_edges'), [
      ['outer', 0, 10, 0], ['inner_same_span', 0, 10, 1], ['innermost_same_end', 4, 10, 2],
    ]);
    assert.deepEqual(slicesOf(imported.tracks, 'adjacent'), [['left', 0, 10, 0], ['right', 10, 20, 0]]);
  });

  test('cuts or stretches slices that overlap without nesting, and says so only in console warnings', () => {
    // "first" (0-10) runs on to the end of the track; of two slices with one
    // name, the ends are swapped.
    assert.deepEqual(slicesOf(imported.tracks, 'overlap'), [
      ['first', 0, 25, 0], ['second', 5, 15, 1], ['after', 20, 25, 1],
    ]);
    assert.deepEqual(slicesOf(imported.tracks, 'overlap_same_name'), [['same', 0, 15, 0], ['same', 5, 10, 1]]);
    assert.ok(imported.warnings.some((w) => w.includes('Tried to end "first {}"')), imported.warnings.join('\n'));
    assert.ok(imported.warnings.some((w) => w.includes('Tried to end "same {"k":1}"')), imported.warnings.join('\n'));
  });
});

describe('speedscope refusing a trace', () => {
  async function importFailure(file) {
    const { page, guard } = await openGuardedPage(chromium.browser);
    try {
      await speedscope.openProfile(page, guard, served.viewerUrl, served.profileUrl(file));
      return null;
    } catch (e) {
      return e.message;
    } finally {
      await page.close();
    }
  }

  test('reports a trace of instants and counters as empty in an alert', async () => {
    const message = await importFailure(noSlicesFixture);
    assert.match(message ?? 'imported', /alert dialog: Successfully imported profile, but it's empty!/);
  });

  test('fails a trace served under a name ending in .chrome.json', async () => {
    const message = await importFailure('pipeline.chrome.json');
    assert.match(message ?? 'imported', /Failed to load format/);
    assert.match(message, /serve the trace under a name such as/);
  });
});
