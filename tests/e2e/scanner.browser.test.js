'use strict';
// A page in headless Chromium lists the scanners and scans a page over WebSocket, and shows it.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/browser');
const { desktopAvailable, startDesktop } = require('./lib/desktop');
const { saneConfig, scanimageSize, startScannerService } = require('./lib/scanner');

const skip = desktopAvailable() ? false : 'needs root for a desktop session';
let desktop;
let sane;
let svc;
let browser;

before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  sane = saneConfig({ options: { mode: 'Color', 'test-picture': '"Color pattern"' } });
  svc = await startScannerService(desktop, sane);
  browser = await openPage('scanner.html');
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
  if (sane) sane.remove();
});

test('a browser page lists the scanners, scans one page and shows it', { skip }, async () => {
  const page = await browser.newPage(`port=${svc.port}`);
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
  assert.deepEqual(shown, scanimageSize(sane, 'test:0', ['--resolution', '150']));
});
