// Headless Debian Chromium for tests, with a guard on every page that
// records what a test must not tolerate: console errors, uncaught
// exceptions, dialogs, failed loads and any request that leaves 127.0.0.1.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

import { findChromium } from './prerequisites.mjs';

// Flags that keep the browser from talking to anything but the test server.
const chromiumFlags = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // WebGL on the CPU: there is no GPU, and the automatic fallback to it is
  // going away. Only pages from our own test server are opened.
  '--enable-unsafe-swiftshader',
];

// Resolves to { browser, close() }; close() also removes the profile
// directory, which is fresh for every launch so no state leaks between runs.
export async function launchChromium({ width = 1280, height = 800 } = {}) {
  const executablePath = findChromium();
  if (!executablePath) throw new Error('no chromium found (set CHROMIUM to its path)');
  const userDataDir = mkdtempSync(join(tmpdir(), 'qm-chromium-'));
  // The sandbox needs user namespaces that root inside a container lacks.
  const sandbox = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath,
      defaultViewport: { width, height },
      args: [...chromiumFlags, ...sandbox, `--user-data-dir=${userDataDir}`],
      // Exactly our flags; puppeteer adds only its debugging pipe.
      ignoreDefaultArgs: true,
      pipe: true,
    });
  } catch (e) {
    rmSync(userDataDir, { recursive: true, force: true });
    throw e;
  }
  return {
    browser,
    close: async () => {
      await browser.close().catch(() => {});
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Addresses a page may load without a network request.
function isLocalScheme(url) {
  return /^(data|blob|about):/.test(url);
}

function isLoopback(url) {
  try {
    return new URL(url).hostname === '127.0.0.1';
  } catch {
    return false;
  }
}

// Opens a page whose problems are collected in guard.problems and whose
// console lines in guard.messages. Requests to other hosts are aborted, so
// nothing leaves the machine even when a page tries; allowedPrefixes names
// addresses that are not on the network which the page may load too (the
// browser's own devtools:// files). guard.failed resolves with the first
// problem, for racing waits.
export async function openGuardedPage(browser, { allowedPrefixes = [] } = {}) {
  const page = await browser.newPage();
  const problems = [];
  const messages = [];
  let notify;
  const failed = new Promise((ok) => (notify = ok));
  const problem = (text) => {
    problems.push(text);
    notify(text);
  };

  await page.setRequestInterception(true);
  page.on('request', (req) => {
    const url = req.url();
    if (isLoopback(url) || isLocalScheme(url) || allowedPrefixes.some((p) => url.startsWith(p))) {
      req.continue();
    } else {
      problem(`request to a host other than 127.0.0.1: ${req.method()} ${url}`);
      req.abort('blockedbyclient');
    }
  });
  page.on('requestfailed', (req) => {
    if (isLoopback(req.url())) problem(`request failed: ${req.url()} (${req.failure()?.errorText})`);
  });
  page.on('response', (res) => {
    if (res.status() >= 400) problem(`HTTP ${res.status()} for ${res.url()}`);
  });
  page.on('console', (msg) => {
    messages.push({ type: msg.type(), text: msg.text() });
    if (msg.type() === 'error') problem(`console error: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problem(`uncaught exception: ${err.message}`));
  // An alert blocks a headless page until someone answers it.
  page.on('dialog', async (dialog) => {
    problem(`${dialog.type()} dialog: ${dialog.message()}`);
    await dialog.dismiss().catch(() => {});
  });

  return { page, guard: { problems, messages, failed } };
}

// Waits for `promise`, but rejects at the first page problem or after
// timeoutMs, naming `what` in the message.
export async function waitFor(guard, what, promise, timeoutMs = 30000) {
  let timer;
  const timeout = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)), timeoutMs);
  });
  const problem = guard.failed.then((text) => {
    throw new Error(`page problem while waiting for ${what}: ${text}`);
  });
  try {
    return await Promise.race([promise, timeout, problem]);
  } finally {
    clearTimeout(timer);
  }
}

// Saves a PNG of the page as a test artefact; returns its path.
export async function saveScreenshot(page, artefactsDir, name) {
  mkdirSync(artefactsDir, { recursive: true });
  const path = join(artefactsDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

// Counts the pixels of a page region that carry colour (not white, grey or
// black), from a screenshot decoded in the page itself: a WebGL canvas
// cannot be read back once presented, but its picture on screen can.
export async function colouredPixels(page, clip) {
  const png = await page.screenshot({ clip, encoding: 'base64' });
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const canvas = new OffscreenCanvas(img.width, img.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, img.width, img.height).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) {
      const r = px[i], g = px[i + 1], b = px[i + 2];
      if (Math.max(r, g, b) - Math.min(r, g, b) > 12) n++;
    }
    return n;
  }, png);
}
