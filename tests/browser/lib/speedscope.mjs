// Drives speedscope's release build as a person would: opens a trace by URL,
// reads the tracks its profile selector lists, switches between them, and
// saves its own model of the import through its Export button.
import { mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { basename, join } from 'node:path';

import { waitFor } from './browser.mjs';
import { nodeModulesDir } from './prerequisites.mjs';
import { startStaticServer } from './static-server.mjs';

export const speedscopeReleaseDir = join(nodeModulesDir, 'speedscope', 'dist', 'release');

// speedscope picks its importer by file name before it looks at the content:
// a name ending in ".chrome.json", or holding "Trace-" or "Profile-" and a
// date such as 20250101T120000, is read as a DevTools performance profile.
export function misleadingNameHint(fileName) {
  return /\.chrome\.json$|(Trace|Profile)-\d{8}T\d{6}/.test(fileName)
    ? ' (speedscope reads a file of this name as a DevTools performance' +
        ' profile; serve the trace under a name such as "x.trace.json")'
    : '';
}

// Serves speedscope and trace files, each under its own name (the name
// steers the import) or, given as [name, path], under another name. Resolves
// to { server, viewerUrl, profileUrl(name or path) }.
export async function serveSpeedscope(traces) {
  const routes = { '/speedscope/': speedscopeReleaseDir };
  for (const t of traces) {
    const [name, path] = Array.isArray(t) ? t : [basename(t), t];
    routes[`/profiles/${name}`] = path;
  }
  const server = await startStaticServer(routes);
  return {
    server,
    viewerUrl: `${server.origin}/speedscope/index.html`,
    profileUrl: (t) => `${server.origin}/profiles/${encodeURIComponent(basename(t))}`,
  };
}

// Opens speedscope on profileUrl and resolves once the import has finished:
// speedscope then names the document after the file. It reports a failed
// import only on the page ("Something went wrong") and in a console log line,
// and an empty or unknown one in an alert; each rejects with what it said.
// No title is passed: speedscope would show it in place of every track name.
export async function openProfile(page, guard, viewerUrl, profileUrl) {
  const fileName = decodeURIComponent(new URL(profileUrl).pathname.split('/').pop());
  const what = `speedscope to import ${fileName}${misleadingNameHint(fileName)}`;
  await page.goto(`${viewerUrl}#profileURL=${encodeURIComponent(profileUrl)}`);
  const outcome = await waitFor(guard, what, page.waitForFunction(() => {
    if (document.body.innerText.includes('Something went wrong')) return 'failed';
    return / - speedscope$/.test(document.title) && 'loaded';
  }, { polling: 100, timeout: 0 }).then((h) => h.jsonValue()));
  if (outcome === 'failed') {
    const said = guard.messages.filter((m) => m.text.startsWith('Failed to load format'));
    throw new Error(`${what} failed: ${said.map((m) => m.text).join('; ') || 'no reason logged'}`);
  }
  await waitForTimeline(page, guard);
}

// The flame chart and its minimap are two canvases beside the page-wide one.
async function waitForTimeline(page, guard) {
  await waitFor(guard, 'speedscope to draw its timeline',
    page.waitForFunction(() => document.querySelectorAll('canvas').length >= 3,
      { polling: 100, timeout: 0 }));
}

// The toolbar's name of the track on screen, right of the view tabs: bare
// text for a single track; for several, a span ending in "(i/n)" that opens
// the track selector.
function toolbarTitleInPage() {
  const sandwich = document.evaluate('//div[text()[normalize-space()="Sandwich"]]', document, null,
    XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  const next = sandwich?.parentElement?.nextSibling;
  if (!next) return null;
  if (next.nodeType === Node.TEXT_NODE) return next.textContent.trim();
  return next.querySelector?.(':scope > span')?.textContent.trim() ?? null;
}

const selectorOpenerXPath =
  '//div[text()[normalize-space()="Sandwich"]]/parent::div/following-sibling::div[1]/span';

async function toolbarTitle(page) {
  return page.evaluate(toolbarTitleInPage);
}

// The tracks, in speedscope's order, as its profile selector lists them. A
// single track gets no selector; its name stands alone in the toolbar.
export async function listedTracks(page) {
  const names = await page.$$eval('tr[title]', (rows) => rows.map((r) => r.getAttribute('title')));
  if (names.length > 0) return names;
  const title = await toolbarTitle(page);
  return title ? [title] : [];
}

// Shows one track: clicks the toolbar's title to open the selector, then the
// track's row, and waits for the toolbar to name it.
export async function showTrack(page, guard, name) {
  const title = await toolbarTitle(page);
  if (title === name || title?.startsWith(`${name} (`)) return;
  const opener = await page.$(`xpath/${selectorOpenerXPath}`);
  if (!opener) throw new Error('speedscope shows no track selector');
  await opener.click();
  const rows = await page.$$('tr[title]');
  let row = null;
  for (const r of rows) if ((await r.evaluate((e) => e.getAttribute('title'))) === name) row = r;
  if (!row) throw new Error(`speedscope's track selector has no row "${name}"`);
  await row.click();
  await waitFor(guard, `speedscope to show track "${name}"`, page.waitForFunction(
    `(${toolbarTitleInPage})()?.startsWith(${JSON.stringify(`${name} (`)})`, { polling: 100, timeout: 0 }));
  await waitForTimeline(page, guard);
  // The flame chart paints on the next animation frames.
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}

// Clicks Export and resolves to { path, model }: speedscope's own file of
// what it imported, kept in downloadDir as an artefact.
export async function exportModel(browser, page, guard, downloadDir) {
  rmSync(downloadDir, { recursive: true, force: true });
  mkdirSync(downloadDir, { recursive: true });
  const cdp = await browser.target().createCDPSession();
  try {
    await cdp.send('Browser.setDownloadBehavior', {
      behavior: 'allow',
      downloadPath: downloadDir,
      eventsEnabled: true,
    });
    const saved = new Promise((ok, fail) => {
      cdp.on('Browser.downloadProgress', (e) => {
        if (e.state === 'completed') ok();
        if (e.state === 'canceled') fail(new Error('speedscope export was cancelled'));
      });
    });
    const exportTab = await page.$('xpath///div[text()[normalize-space()="Export"]]');
    if (!exportTab) throw new Error('speedscope shows no Export button');
    await exportTab.click();
    await waitFor(guard, 'speedscope export to be saved', saved);
  } finally {
    await cdp.detach().catch(() => {});
  }
  const files = readdirSync(downloadDir).filter((f) => f.endsWith('.speedscope.json'));
  if (files.length !== 1) {
    throw new Error(`expected one exported file in ${downloadDir}, found [${files.join(', ')}]`);
  }
  const path = join(downloadDir, files[0]);
  return { path, model: JSON.parse(readFileSync(path, 'utf8')) };
}

// A frame's name is the event's name followed by its args as JSON.
function eventName(frameName) {
  const brace = frameName.indexOf(' {');
  return brace < 0 ? frameName : frameName.slice(0, brace);
}

// The tracks of an exported model: [{ name, thread, slices: [{ name, start,
// end, depth }] }]. Its open/close events nest, so a stack pairs them.
export function tracksOfModel(model) {
  const frames = model.shared?.frames ?? [];
  return (model.profiles ?? []).map((p) => {
    const slices = [];
    const open = [];
    for (const e of p.events ?? []) {
      if (e.type === 'O') {
        open.push({ name: eventName(frames[e.frame]?.name ?? ''), start: e.at, depth: open.length });
      } else if (e.type === 'C') {
        const s = open.pop();
        if (s) slices.push({ ...s, end: e.at });
      }
    }
    slices.sort((a, b) => a.start - b.start || a.depth - b.depth);
    return { name: p.name, thread: threadOfTrack(p.name), slices };
  });
}

// speedscope names a track "<process> (pid P), <thread> (tid T)", or
// "<thread> (pid P, tid T)" when the process has no name; null without a
// thread name.
export function threadOfTrack(trackName) {
  const m = /^(?:.* \(pid -?\d+\), (.*) \(tid -?\d+\)|(.*) \(pid -?\d+, tid -?\d+\))$/.exec(trackName);
  return m ? (m[1] ?? m[2]) : null;
}

// Console warnings with which speedscope's importer reports slices that do
// not nest (it then cuts or stretches them) and ends it could not pair.
export function misnestingWarnings(messages) {
  return messages
    .filter((m) => m.type === 'warn' || m.type === 'warning')
    .map((m) => m.text)
    .filter((t) => /Tried to end|still open at end of profile/.test(t));
}
