#!/usr/bin/env node
// Loads a Trace Event Format file into the Performance panel of Chromium's
// own DevTools in headless Chromium, through the panel's "Load trace" button,
// and checks what the panel made of it against the file: every process and
// thread the file declares is a track, every slice and instant is an entry
// of the flame chart, every flow links the slices it names and draws its
// arrows when one of them is selected, the file's first occurrence is at the
// panel's zero, and an integer written as a string shows with every digit.
// Screenshots are kept in the artefacts directory.
//
//   node devtools_test.mjs --trace FILE --artefacts DIR
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';

import { requiredArgs, requirePrerequisites } from './lib/prerequisites.mjs';

const program = 'devtools_test';
const args = requiredArgs(program, ['trace', 'artefacts']);
requirePrerequisites(program, ['puppeteer-core']);

const { launchChromium, openGuardedPage, saveScreenshot } = await import('./lib/browser.mjs');
const devtools = await import('./lib/devtools.mjs');

const label = basename(args.trace).replace(/\.json$/, '');
const failures = [];
const fail = (text) => failures.push(text);

// Counts of the keys the array maps its items to.
function tally(items, key) {
  const counts = new Map();
  for (const item of items) counts.set(key(item), (counts.get(key(item)) ?? 0) + 1);
  return counts;
}

// What the file declares and links, as the panel should show it.
function expectations(doc) {
  const events = doc.traceEvents;
  const processes = new Map();  // pid -> name
  const threads = new Map();  // "pid/tid" -> { pid, tid, name }
  for (const e of events) {
    if (e.ph !== 'M') continue;
    if (e.name === 'process_name') processes.set(e.pid, e.args.name);
    if (e.name === 'thread_name') threads.set(`${e.pid}/${e.tid}`, { pid: e.pid, tid: e.tid, name: e.args.name });
  }
  // The slices each flow links, in both forms: by bind_id on the slices,
  // and by flow events, each after the slice it binds to (DevTools keys
  // those by cat, name and id). Flows of a single slice link nothing.
  const byBindId = new Map();
  const byFlowEvents = new Map();
  const add = (map, key, e) => {
    if (!map.has(key)) map.set(key, []);
    map.get(key).push({ name: e.name, ph: e.ph, ts: e.ts, pid: e.pid, tid: e.tid });
  };
  events.forEach((e, i) => {
    if (e.ph === 'X' && e.bind_id !== undefined) add(byBindId, e.bind_id, e);
    if (['s', 't', 'f'].includes(e.ph)) add(byFlowEvents, `${e.cat}/${e.name}/${e.id}`, events[i - 1]);
  });
  const linking = (map) => [...map.values()].filter((f) => f.length > 1);
  const drawn = events.filter((e) => e.ph === 'X' || e.ph === 'I');
  const start = BigInt(doc.otherData.trace_start_ns);
  const origin = BigInt(doc.otherData.ts_origin_ns);
  return {
    processes,
    threads,
    flows: linking(byBindId.size > 0 ? byBindId : byFlowEvents),
    flowEvents: linking(byFlowEvents),
    entries: tally(drawn, (e) => `${e.ph} ${e.name}`),
    firstOccurrenceTs: Number(start - origin) / 1000,
    earliestTs: Math.min(...drawn.map((e) => e.ts)),
    // A slice with an integer too wide for a double, written as a string.
    wide: events.find((e) => e.ph === 'X' && /"-?\d{16,}"/.test(JSON.stringify(e.args))),
  };
}

function checkTracks(model, want) {
  const parsed = new Map(model.processes.map((p) => [p.pid, p]));
  const groups = new Set(model.groups.map((g) => `${g.nesting} ${g.name}`));
  for (const [pid, name] of want.processes) {
    const p = parsed.get(pid);
    if (!p) fail(`process ${pid} "${name}" is not in the panel's trace`);
    else if (p.name !== name) fail(`process ${pid} is "${p.name}" in the panel, "${name}" in the file`);
    if (!groups.has(`0 ${name} (${pid})`)) fail(`no track "${name} (${pid})" is drawn`);
  }
  for (const { pid, tid, name } of want.threads.values()) {
    const t = parsed.get(pid)?.threads.find((x) => x.tid === tid);
    if (!t) fail(`thread ${tid} "${name}" of process ${pid} is not in the panel's trace`);
    else if (t.name !== name) fail(`thread ${tid} is "${t.name}" in the panel, "${name}" in the file`);
    if (!groups.has(`1 ${name} (${tid})`)) fail(`no track "${name} (${tid})" is drawn`);
  }
}

function checkEntries(model, want) {
  const drawn = tally(model.entries, (e) => `${e.ph} ${e.title}`);
  for (const [key, n] of want.entries) {
    const got = drawn.get(key) ?? 0;
    if (got !== n) fail(`the flame chart draws ${got} of the file's ${n} "${key}" (phase, name)`);
  }
}

function checkFlows(model, want) {
  const text = (flow) => JSON.stringify(flow);
  const asFlowEvents = new Set(want.flowEvents.map(text));
  const unmatched = want.flows.filter((f) => !asFlowEvents.has(text(f)));
  if (want.flows.length !== want.flowEvents.length || unmatched.length > 0) {
    fail(`the file's slices link ${want.flows.length} flows by bind_id, its flow events ` +
      `${want.flowEvents.length}; ${unmatched.length} differ, such as ${unmatched[0] && text(unmatched[0])}`);
  }
  const read = tally(model.flows, text);
  const missing = want.flows.filter((f) => !read.has(text(f)));
  if (model.flows.length !== want.flows.length || missing.length > 0) {
    fail(`the panel reads ${model.flows.length} flows, the file links ${want.flows.length}; ` +
      `${missing.length} not read as written, such as ${missing[0] && text(missing[0])}`);
  }
}

// Integers written as bare numbers that a double cannot hold: every viewer
// shows them rounded.
function roundedIntegers(text) {
  const found = [];
  for (const m of text.matchAll(/[:,[]\s*(-?\d{16,})(?=\s*[,}\]])/g)) {
    const n = BigInt(m[1]);
    if (n > 2n ** 53n || n < -(2n ** 53n)) found.push(m[1]);
  }
  return found;
}

async function check(browser) {
  const text = readFileSync(args.trace, 'utf8');
  const doc = JSON.parse(text);
  const want = expectations(doc);
  const rounded = roundedIntegers(text);
  if (rounded.length > 0) fail(`integers that the panel shows rounded, such as ${rounded[0]}`);
  const { page, guard } = await openGuardedPage(browser, { allowedPrefixes: [devtools.devtoolsScheme] });
  await devtools.loadTrace(page, guard, args.trace);
  await devtools.showAllTracks(page);
  const model = await devtools.panelModel(page);

  checkTracks(model, want);
  checkEntries(model, want);
  checkFlows(model, want);
  if (model.bounds.min !== want.firstOccurrenceTs || want.earliestTs !== want.firstOccurrenceTs) {
    fail(`the panel's zero is at ts ${model.bounds.min}, the first occurrence at ${want.firstOccurrenceTs}, ` +
      `the earliest event at ${want.earliestTs}`);
  }

  const shots = [];
  if (want.wide) {
    await devtools.selectEntry(page, want.wide);
    const digits = JSON.stringify(want.wide.args).match(/"(-?\d{16,})"/)[1];
    if (!(await devtools.revealText(page, digits))) {
      fail(`the details of "${want.wide.name}" do not show ${digits} with every digit`);
    }
    shots.push(await saveScreenshot(page, args.artefacts, `${label}-devtools-tracks`));
  }
  // The flow of most steps, its arrows drawn on a window around it.
  const flow = want.flows.reduce((a, f) => (f.length > (a?.length ?? 0) ? f : a), null);
  if (flow) {
    const middle = flow[Math.floor(flow.length / 2)];
    await devtools.showWindow(page, flow[0].ts, flow[flow.length - 1].ts);
    const arrows = await devtools.selectEntry(page, middle);
    if (arrows < 1) fail(`selecting "${middle.name}" at ts ${middle.ts} draws no flow arrow`);
    shots.push(await saveScreenshot(page, args.artefacts, `${label}-devtools-flow`));
  }
  for (const p of guard.problems) fail(p);

  return `${want.processes.size} processes, ${want.threads.size} threads, ${model.entries.length} entries, ` +
    `${model.flows.length} flows; screenshots: ${shots.join(', ')}`;
}

const chromium = await launchChromium({ width: 1280, height: 1000 });
let summary;
try {
  summary = await check(chromium.browser);
} catch (e) {
  fail(e.message);
} finally {
  await chromium.close();
}

if (failures.length > 0) {
  for (const f of failures) console.error(`${program}: FAIL: ${args.trace}: ${f}`);
  process.exit(1);
}
console.log(`${program}: ok: ${args.trace}: ${summary}`);
