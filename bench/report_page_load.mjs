#!/usr/bin/env node
// How long an html report takes to become usable in headless Chromium: from
// the request for the page until every plot is drawn, and how long one zoom
// of the shared time axis takes to redraw every time plot. Best of three.
//
//   node bench/report_page_load.mjs REPORT.html
import { statSync } from 'node:fs';

import { launchChromium, openGuardedPage } from '../tests/browser/lib/browser.mjs';
import { startStaticServer } from '../tests/browser/lib/static-server.mjs';

const file = process.argv[2];
if (!file) {
  console.error('usage: node bench/report_page_load.mjs REPORT.html');
  process.exit(2);
}
const server = await startStaticServer({ '/report.html': file });
const chromium = await launchChromium({ width: 1400, height: 1000 });
const loads = [];
const zooms = [];
let charts = 0;
try {
  for (let run = 0; run < 3; run++) {
    const { page, guard } = await openGuardedPage(chromium.browser);
    const start = Date.now();
    await page.goto(`${server.origin}/report.html`);
    await page.waitForFunction(() => window.qmReport?.ready === true, { polling: 10, timeout: 120000 });
    // Drawn: the frame after the one the plots were painted in.
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    loads.push(Date.now() - start);
    const zoom = await page.evaluate(() => new Promise((ok) => {
      const [u] = window.qmReport.timeCharts;
      const t0 = performance.now();
      u.setScale('x', { min: u.scales.x.max * 0.4, max: u.scales.x.max * 0.45 });
      requestAnimationFrame(() => ok(performance.now() - t0));
    }));
    zooms.push(zoom);
    charts = await page.evaluate(() => window.qmReport.charts.length);
    if (guard.problems.length > 0) throw new Error(guard.problems.join('; '));
    await page.close();
  }
} finally {
  await chromium.close();
  await server.close();
}
const mib = (statSync(file).size / 2 ** 20).toFixed(1);
console.log(`${file}: ${mib} MiB, ${charts} plots; drawn after ${Math.min(...loads)} ms ` +
  `(runs: ${loads.join(', ')} ms); one zoom redraws in ${Math.min(...zooms).toFixed(0)} ms`);
