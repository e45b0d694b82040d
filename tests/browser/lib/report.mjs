// Helpers for tests of qm-json's html report: making pages and the figures
// to hold them against with the tools themselves, and reading what a page
// shows: its figures, whether each plot has drawn, how its time axis moves.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { saveScreenshot, waitFor } from './browser.mjs';
import { startStaticServer } from './static-server.mjs';

// Runs a tool; its standard output as text, or an error with its stderr.
export function run(exe, args) {
  try {
    return execFileSync(exe, args, { encoding: 'utf8', maxBuffer: 256 << 20, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    throw new Error(`${exe} ${args.join(' ')} failed (${e.status}): ${e.stderr || e.message}`);
  }
}

export function makeReport(qmJson, traces, out) {
  const args = traces.length > 1 ? ['--compare', ...traces] : [traces[0]];
  run(qmJson, ['--format', 'html', '-q', '-o', out, ...args]);
  return out;
}

// Traces written by hand: every event's record as the sample's first
// occurrence of it has it, so that a test names only the fields it means.
export function recordShapes(qmJson, sample) {
  const shapes = new Map();
  for (const line of run(qmJson, ['-q', sample]).split('\n')) {
    if (!line) continue;
    const o = JSON.parse(line);
    if (o.name && o.data && !shapes.has(o.name)) shapes.set(o.name, o.data);
  }
  return shapes;
}

function merged(base, over) {
  if (over === null || typeof over !== 'object' || Array.isArray(over) || 'size' in over) return over;
  const out = { ...base };
  for (const [k, v] of Object.entries(over)) out[k] = k in out ? merged(out[k], v) : v;
  return out;
}

// A byte string field from bytes.
export const byteString = (bytes) => ({ size: bytes.length, data: [...bytes] });

// occurrences: [[timestamp_ns, short name, fields]]; the trace through
// castrelay-tracegen --from-jsonl.
export function writeTrace(tracegen, shapes, occurrences, out) {
  const lines = occurrences.map(([timestamp, short, fields]) => {
    const name = `/castrelay/${short}`;
    if (!shapes.has(name)) throw new Error(`the sample has no ${name} to copy the shape of`);
    return JSON.stringify({ name, timestamp, data: merged(shapes.get(name), fields || {}) });
  });
  writeFileSync(`${out}.jsonl`, `${lines.join('\n')}\n`);
  run(tracegen, ['--from-jsonl', `${out}.jsonl`, '-o', out]);
  return out;
}

// --stats as { total: { count, noData, first, last }, rows: Map(name -> same) }.
export function statsOf(qmJson, trace) {
  const rows = new Map();
  let total = null;
  for (const line of run(qmJson, ['--stats', '-q', trace]).split('\n').slice(1)) {
    const m = /^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+\s\s(.*)$/.exec(line);
    if (!m) continue;
    const row = { count: Number(m[1]), noData: Number(m[2]), first: m[3], last: m[4] };
    if (m[5] === '(total)') total = row;
    else rows.set(m[5], row);
  }
  if (!total) throw new Error(`no total line in qm-json --stats ${trace}`);
  return { total, rows };
}

// Rows of an SQL query on a database, through the sqlite3 command line tool.
export function query(database, sql) {
  const text = run('sqlite3', ['-json', '-readonly', database, sql]).trim();
  return text ? JSON.parse(text) : [];
}

// Serves the page from 127.0.0.1 and opens it in a guarded page; resolves
// when the report says it is drawn.
export async function openReport(browser, openGuardedPage, file) {
  const server = await startStaticServer({ '/report.html': file });
  const { page, guard } = await openGuardedPage(browser);
  await page.goto(`${server.origin}/report.html`);
  await waitFor(guard, 'the report to draw', page.waitForFunction(() => window.qmReport?.ready === true,
    { polling: 50, timeout: 0 }));
  // The plots paint on the next frames.
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  return { page, guard, server };
}

// Each chart: { kind, name, series, pixels, colours } where pixels counts the
// coloured pixels of its plotting area and colours those near each colour
// asked for (as '#rrggbb').
export async function chartPixels(page, colours = []) {
  return page.evaluate((wanted) => {
    const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    const targets = wanted.map(rgb);
    return window.qmReport.charts.map((c) => {
      const u = c.uplot;
      const { left, top, width, height } = u.bbox;
      const px = u.ctx.getImageData(left, top, Math.max(1, width), Math.max(1, height)).data;
      let pixels = 0;
      const near = targets.map(() => 0);
      for (let i = 0; i < px.length; i += 4) {
        const r = px[i], g = px[i + 1], b = px[i + 2];
        if (px[i + 3] < 128) continue;
        if (Math.max(r, g, b) - Math.min(r, g, b) > 12) pixels++;
        targets.forEach(([tr, tg, tb], k) => {
          if (Math.abs(r - tr) + Math.abs(g - tg) + Math.abs(b - tb) < 60) near[k]++;
        });
      }
      return { kind: c.kind, name: c.name, series: u.series.length - 1, pixels, colours: near };
    });
  }, colours);
}

// Where the chart with this data-chart key drew in a colour: the first and
// last column of its plotting area that holds it, as fractions of the
// area's width, and how many of its rows (0 at the top) do.
export async function drawnExtent(page, chartKey, colour) {
  return page.evaluate((key, hex) => {
    const c = window.qmReport.charts.find((x) => `${x.kind}:${x.name}` === key);
    if (!c) return null;
    const u = c.uplot;
    const [tr, tg, tb] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    const { left, top, width, height } = u.bbox;
    const px = u.ctx.getImageData(left, top, width, height).data;
    let first = -1, last = -1;
    const rows = new Set();
    for (let x = 0; x < width; x++) {
      for (let y = 0; y < height; y++) {
        const i = (y * width + x) * 4;
        if (px[i + 3] < 128 || Math.abs(px[i] - tr) + Math.abs(px[i + 1] - tg) + Math.abs(px[i + 2] - tb) >= 60) continue;
        if (first < 0) first = x;
        last = x;
        rows.add(y);
      }
    }
    return first < 0 ? { left: null, right: null, rows: 0 } : { left: first / width, right: (last + 1) / width, rows: rows.size };
  }, chartKey, colour);
}

// Shows seconds from..to on every time plot, as a drag across one would.
export async function showWindow(page, from, to) {
  await page.evaluate((a, b) => window.qmReport.timeCharts[0].setScale('x', { min: a, max: b }), from, to);
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}

// Each chart's axes as drawn: its kind and name (the time axis under a
// group is kind 'axis'), the y axis' label, the x and y tick labels, and
// every label that does not fit on its canvas or in its axis.
export async function axesOf(page) {
  return page.evaluate(() => {
    const all = [...window.qmReport.charts, ...(window.qmReport.axes || []).map((a) => ({ kind: 'axis', name: '', uplot: a.uplot }))];
    return all.map((c) => {
      const u = c.uplot;
      const [x, y] = u.axes;
      const ctx = u.ctx;
      const clipped = [];
      const label = typeof y.label === 'function' ? y.label(u, 1) : y.label;
      if (x.show !== false && x._values) {
        ctx.font = x.font[0];
        x._splits.forEach((v, i) => {
          const text = x._values[i];
          if (!text) return;
          const mid = u.valToPos(v, 'x', true);
          const half = ctx.measureText(text).width / 2;
          if (mid - half < -0.5 || mid + half > ctx.canvas.width + 0.5) clipped.push(`x tick "${text}"`);
        });
      }
      if (y._values) {
        ctx.font = y.font[0];
        for (const text of y._values) {
          if (text && ctx.measureText(text).width > (y._size - (y.ticks?.size ?? 10)) * devicePixelRatio + 0.5) {
            clipped.push(`y tick "${text}"`);
          }
        }
      }
      return { kind: c.kind, name: c.name, unit: c.unit, yLabel: label ?? '', xTicks: [...(x._values || [])].filter(Boolean),
        yTicks: [...(y._values || [])].filter(Boolean), clipped };
    });
  });
}

// The x range of every chart on the shared time axis.
export async function timeRanges(page) {
  return page.evaluate(() => window.qmReport.timeCharts.map((u) => [u.scales.x.min, u.scales.x.max]));
}

// Drags across the plot of the chart with this data-chart key, from one
// fraction of its width to another, as a person zooms.
export async function dragAcross(page, chartKey, from, to) {
  const over = await page.$(`.chart[data-chart="${chartKey}"] .u-over`);
  if (!over) throw new Error(`no chart ${chartKey} to drag across`);
  await over.scrollIntoView();
  const box = await over.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(box.x + box.width * (from + ((to - from) * i) / 8), y);
  await page.mouse.up();
}

// The summary's figures of trace i by data-figure name, as numbers (or
// text where they exceed a double's integers).
export async function summaryFigures(page, trace = 0) {
  return page.evaluate((i) => {
    const out = {};
    for (const e of document.querySelectorAll(`.trace-summary[data-trace="${i}"] table.figures [data-figure]`)) {
      out[e.dataset.figure] = e.dataset.value;
      out[`${e.dataset.figure}_text`] = e.textContent;
    }
    return out;
  }, trace);
}

// Rows of a table with data-table=name: each row's data-* attributes and
// figures.
export async function tableRows(page, name, scope = 'body') {
  return page.evaluate((table, within) => {
    const root = document.querySelector(within);
    const t = root && root.querySelector(`[data-table="${table}"]`);
    if (!t) return null;
    return [...t.querySelectorAll('tr')].filter((r) => r.querySelector('td')).map((r) => {
      const row = { ...r.dataset, cells: [...r.querySelectorAll('td')].map((c) => c.textContent), figures: {} };
      for (const f of r.querySelectorAll('[data-figure]')) row.figures[f.dataset.figure] = Number(f.dataset.value);
      return row;
    });
  }, name, scope);
}

export async function missingNotes(page) {
  return page.$$eval('[data-missing]', (notes) => notes.map((n) => ({ key: n.dataset.missing, text: n.textContent })));
}

// A screenshot of the whole page and one of the first screen, as artefacts.
export async function screenshots(page, dir, name) {
  mkdirSync(dir, { recursive: true });
  const top = await saveScreenshot(page, dir, name);
  const full = join(dir, `${name}-full.png`);
  await page.screenshot({ path: full, fullPage: true });
  return [top, full];
}

// A screenshot of one element of the page (a session, a section), or null
// when there is none.
export async function elementShot(page, selector, dir, name) {
  const e = await page.$(selector);
  if (!e) return null;
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  // The sticky toolbar would cover the element's top.
  await page.evaluate(() => document.querySelector('.toolbar')?.style.setProperty('position', 'static'));
  await e.screenshot({ path });
  await page.evaluate(() => document.querySelector('.toolbar')?.style.removeProperty('position'));
  return path;
}

// A check that collects failures instead of stopping at the first.
export function checker(program) {
  const failures = [];
  return {
    failures,
    fail: (text) => failures.push(text),
    equal(got, want, what) {
      if (String(got) !== String(want)) failures.push(`${what}: the page shows ${got}, expected ${want}`);
    },
    finish(summary) {
      if (failures.length > 0) {
        for (const f of failures) console.error(`${program}: FAIL: ${f}`);
        process.exit(1);
      }
      console.log(`${program}: ok: ${summary}`);
    },
  };
}
