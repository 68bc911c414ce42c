'use strict';
// The example page of the documentation (docs/example.html), as it stands, in headless Chromium
// against the running service: it finds the service on the first of its ports that answers, lists
// the serial ports and shows a page scanned from SANE's test scanner.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const { openPage } = require('./lib/browser');
const { scanimageSize, scannerRun } = require('./lib/scanner');
const { PORTS } = require('./lib/service');

const EXAMPLE = path.join(__dirname, '..', '..', 'docs', 'example.html');

// The first port answers, but not as the service: the page has to go on to the next.
const HELD = PORTS[0];
const run = scannerRun(
  { options: { mode: 'Color', 'test-picture': '"Color pattern"' } },
  { held: [HELD], env: { ORVANE_SYSFS_ROOT: process.env.ORVANE_SYSFS_FIXTURE } },
);
const { skip } = run;
let impostor;
let browser;

before(async () => {
  if (skip) return;
  impostor = http.createServer((req, res) => { res.writeHead(404); res.end('not the service'); });
  await new Promise((resolve, reject) => {
    impostor.once('error', (e) => {
      // Without a network of its own the port may be held already, which serves as well.
      if (e.code !== 'EADDRINUSE') return reject(e);
      impostor = null;
      resolve();
    });
    impostor.listen(HELD, '0.0.0.0', resolve);
  });
  await run.start();
  browser = await openPage(EXAMPLE);
});

after(async () => {
  if (browser) await browser.close();
  await run.stop();
  if (impostor) impostor.close();
});

test('the example page finds the service, lists the serial ports and shows a scanned page', { skip }, async () => {
  const page = await browser.newPage('');

  await page.waitForFunction(() => !document.getElementById('service').textContent.startsWith('Looking'));
  assert.equal(await page.textContent('#service'), `The service answers on port ${run.svc.port}.`);
  await page.waitForFunction(() => document.querySelectorAll('#ports tr').length > 0);
  const ports = await page.$$eval('#ports tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  // The serial devices of the sysfs fixture, by the names they open by.
  assert.deepEqual(ports.map((p) => p[0]), ['ttyACM0', 'ttyAMA0', 'COM1', 'COM5', 'ttyUSB0']);
  assert.deepEqual(ports[4], ['ttyUSB0', 'USB2.0-Serial (ttyUSB0)', 'USB\\VID_1A86&PID_7523']);

  await page.click('#scan');
  await page.waitForFunction(() => {
    const img = document.getElementById('page');
    return !img.hidden && img.complete && img.naturalWidth > 0 && !document.getElementById('scan').disabled;
  }, null, { timeout: 60000 });
  assert.equal(await page.textContent('#scan-state'), 'page 1 scanned');
  const shown = await page.$eval('#page', (img) => ({ width: img.naturalWidth, height: img.naturalHeight }));
  // The page the default scanner gives at its own settings.
  assert.deepEqual(shown, scanimageSize(run.sane, 'test:0'));
});
