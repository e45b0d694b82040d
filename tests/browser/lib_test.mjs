#!/usr/bin/env node
// The browser-test helpers themselves: the static server's routes, the page
// guard's catches, and when a test skips rather than fails.
//
//   node lib_test.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { get } from 'node:http';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  SKIP_EXIT_CODE, missingPrerequisites, requiredArgs, requirePrerequisites, selectCases,
} from './lib/prerequisites.mjs';
import { startStaticServer } from './lib/static-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, 'fixtures');

function fetchStatus(origin, path) {
  return new Promise((ok, fail) => {
    get(`${origin}${path}`, (res) => {
      res.resume();
      res.on('end', () => ok([res.statusCode, res.headers['content-type']]));
    }).on('error', fail);
  });
}

describe('static server', () => {
  let server;
  before(async () => {
    server = await startStaticServer({
      '/site/': fixtures,
      '/trace/renamed.trace.json': join(fixtures, 'pipeline.trace.json'),
    });
  });
  after(() => server.close());

  test('listens on 127.0.0.1 only, on a port of its own', () => {
    assert.match(server.origin, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(new URL(server.origin).port, '0');
  });

  test('serves directory routes, single-file routes and nothing else', async () => {
    const cases = [
      ['/site/pipeline.trace.json', 200, 'application/json'],
      ['/site/misbehaving-page.html', 200, 'text/html; charset=utf-8'],
      ['/trace/renamed.trace.json', 200, 'application/json'],
      ['/trace/other.json', 404],
      ['/site/no-such-file', 404],
      ['/site/', 404], // no index.html there
      ['/elsewhere', 404],
      // Ways out of the directory, plain and encoded.
      ['/site/../package.json', 404],
      ['/site/%2e%2e/package.json', 404],
      ['/site/..%2fpackage.json', 404],
    ];
    for (const [path, status, type] of cases) {
      const [got, gotType] = await fetchStatus(server.origin, path);
      assert.equal(got, status, path);
      if (type) assert.equal(gotType, type, path);
    }
    assert.ok(server.requests.some((r) => r.status === 404));
  });
});

describe('prerequisites', () => {
  test('name a CHROMIUM that is not there, or its absence from PATH', () => {
    assert.match(missingPrerequisites([], { CHROMIUM: '/nonexistent/chromium' }).join(), /CHROMIUM=\/nonexistent/);
    assert.match(missingPrerequisites([], { PATH: '' }).join(), /no chromium on PATH/);
    assert.match(missingPrerequisites(['no-such-package'], { PATH: '' }).join(), /npm package no-such-package/);
  });

  test('make a browser test skip, or fail once QM_REQUIRE_BROWSER is set', () => {
    const script = join(here, 'speedscope_test.mjs');
    const run = (extra) => spawnSync(process.execPath,
      [script, '--trace', join(fixtures, 'pipeline.trace.json'), '--artefacts', here],
      { env: { ...process.env, QM_REQUIRE_BROWSER: '', CHROMIUM: '/nonexistent/chromium', ...extra }, encoding: 'utf8' });
    const skipped = run({});
    assert.equal(skipped.status, SKIP_EXIT_CODE, skipped.stderr);
    assert.match(skipped.stderr, /skipped/);
    const failed = run({ QM_REQUIRE_BROWSER: '1' });
    assert.equal(failed.status, 1, failed.stderr);
    assert.match(failed.stderr, /QM_REQUIRE_BROWSER is set/);
  });
});

describe('page guard', () => {
  requirePrerequisites('lib_test', ['puppeteer-core']);
  let chromium;
  let server;
  before(async () => {
    const { launchChromium } = await import('./lib/browser.mjs');
    chromium = await launchChromium();
    server = await startStaticServer({ '/site/': fixtures });
  });
  after(async () => {
    await chromium?.close();
    await server?.close();
  });

  test('records console errors, failed loads, foreign requests, dialogs and exceptions, not warnings', async () => {
    const { openGuardedPage } = await import('./lib/browser.mjs');
    const { page, guard } = await openGuardedPage(chromium.browser);
    await page.goto(`${server.origin}/site/misbehaving-page.html`);
    const expected = [
      /console error: something broke/,
      /HTTP 404 for .*missing\.png/,
      /request to a host other than 127\.0\.0\.1: GET http:\/\/localhost:9\/outside/,
      /alert dialog: blocking alert/,
      /uncaught exception: uncaught here/,
    ];
    const seen = () => expected.every((e) => guard.problems.some((p) => e.test(p)));
    for (let i = 0; i < 100 && !seen(); i++) await new Promise((ok) => setTimeout(ok, 50));
    const problems = guard.problems.join('\n');
    for (const e of expected) assert.match(problems, e);
    assert.doesNotMatch(problems, /only a warning/);
    assert.ok(guard.messages.some((m) => m.type === 'warn' && m.text === 'only a warning'));
  });

  test('lets through the addresses it is told to allow, and only those', async () => {
    const { openGuardedPage } = await import('./lib/browser.mjs');
    const { page, guard } = await openGuardedPage(chromium.browser, { allowedPrefixes: ['http://localhost:9/allowed/'] });
    await page.goto(`${server.origin}/site/pipeline.trace.json`);
    await page.evaluate(() => Promise.all(['http://localhost:9/allowed/x', 'http://localhost:9/allowedness']
      .map((url) => fetch(url).catch(() => {}))));
    const foreign = guard.problems.filter((p) => p.startsWith('request to a host other than'));
    assert.deepEqual(foreign, ['request to a host other than 127.0.0.1: GET http://localhost:9/allowedness']);
  });

  test('lets waitFor fail at the first problem instead of waiting out its time', async () => {
    const { openGuardedPage, waitFor } = await import('./lib/browser.mjs');
    const { page, guard } = await openGuardedPage(chromium.browser);
    await page.goto(`${server.origin}/site/misbehaving-page.html`);
    const never = new Promise(() => {});
    await assert.rejects(waitFor(guard, 'nothing', never, 60000), /page problem while waiting for nothing/);
  });
});

describe('--only', () => {
  const cases = [{ name: 'a' }, { name: 'b' }, { name: 'c' }];

  test('keeps the named cases in their order, or all without it', () => {
    assert.deepEqual(selectCases('t', cases, ['c', 'a']).map((c) => c.name), ['a', 'c']);
    assert.equal(selectCases('t', cases, undefined), cases);
    assert.deepEqual(requiredArgs('t', ['trace'], ['--trace', 'x', '--only', 'b', '--only', 'c']).only, ['b', 'c']);
  });

  test('a name that is no case exits with 2 and lists the cases', () => {
    const script = `import { selectCases } from ${JSON.stringify(join(here, 'lib/prerequisites.mjs'))};
selectCases('t', [{ name: 'a' }, { name: 'b' }], ['z']);`;
    const r = spawnSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' });
    assert.equal(r.status, 2);
    assert.match(r.stderr, /t: no case z; the cases are a, b/);
  });
});
