'use strict';
// A page in headless Chromium reads an identity card through the running service: the card
// program behind "uc", the simulated reader behind the program.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/browser');
const { desktopAvailable } = require('./lib/desktop');
const card = require('./lib/card');

const skip = desktopAvailable() ? false : 'needs root for the desktop account';
let session;
let browser;

before(async () => {
  if (skip) return;
  session = await card.startCardSession();
  browser = await openPage('card.html');
});

after(async () => {
  if (browser) await browser.close();
  if (session) await session.stop();
});

test('a browser page finds the reader, reads the card, shows its photo and closes the reader', { skip }, async () => {
  const { svc } = session;
  const page = await browser.newPage(`port=${svc.port}`);
  await page.evaluate(() => window.connect());

  const found = await page.evaluate(() => window.card('find'));
  assert.equal(found.RSTAT, 1);
  assert.equal(found.IDC_SAMID, card.SAMID);

  const read = await page.evaluate(() => window.card('read'));
  assert.equal(read.STAT, 1);
  assert.equal(read.RSTAT, 1);
  assert.equal(read.IDC_NAME, card.CARD.fields.name);
  assert.equal(read.IDC_ADDRESS, card.CARD.fields.address);
  assert.deepEqual(await page.evaluate((b64) => window.showPhoto(b64), read.IDC_PHOTOB64),
    [card.CARD.photo.width, card.CARD.photo.height]);

  const closed = await page.evaluate(() => window.card('close'));
  assert.equal(closed.message, 'closed');
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);
});
