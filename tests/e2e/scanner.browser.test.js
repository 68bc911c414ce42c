'use strict';
// A page in headless Chromium lists the scanners and scans a page over WebSocket, and shows it.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/browser');
const { scanimageSize, scannerRun } = require('./lib/scanner');

const run = scannerRun({ options: { mode: 'Color', 'test-picture': '"Color pattern"' } });
const { skip } = run;
let browser;

before(async () => {
  if (skip) return;
  await run.start();
  browser = await openPage('scanner.html');
});

after(async () => {
  if (browser) await browser.close();
  await run.stop();
});

test('a browser page lists the scanners, scans one page and shows it', { skip }, async () => {
  const page = await browser.newPage(`port=${run.svc.port}`);
  await page.evaluate(() => window.connect());
  const list = await page.evaluate(() => window.request({ act: 'vevudu-getlist' }));
  assert.deepEqual(list.SLIST, ['test:0', 'test:1']);

  const started = await page.evaluate(() => window.request({ act: 'vevudu-scan', MODE: 1, RESOLUTION: 150 }));
  assert.equal(started.STAT, 0);
  await page.waitForFunction(() => window.events.length >= 2, null, { timeout: 30000 });
  const [first, end] = await page.evaluate(() => window.events);
  assert.equal(first.Page, 0);
  assert.equal(end.CIMG, '');
  const shown = await page.evaluate((e) => window.show(e), first);
  assert.deepEqual(shown, scanimageSize(run.sane, 'test:0', ['--resolution', '150']));
});
