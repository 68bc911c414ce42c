'use strict';
// The scanner over WebSocket (npm ws) against the running service, which starts the scanner
// program in a desktop session; SANE's test devices scan the pages.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  QR_TEXT, connectPage, exifTags, jpegSize, putPnmPage, removePnmPage, scanimageSize, scannerRun,
} = require('./lib/scanner');
const { assertHandedTo } = require('./lib/service');

const run = scannerRun();
const { skip } = run;
let page;

before(async () => {
  if (skip) return;
  await run.start();
  page = await connectPage(run.svc.port, 'SCANPAGE');
});

after(async () => {
  if (page) page.close();
  await run.stop();
  removePnmPage();
});

const picture = (event) => Buffer.from(event.CIMG, 'base64');

test('getlist lists the test devices', { skip }, async () => {
  const list = await page.request({ act: 'vevudu-getlist' });
  assert.deepEqual(list, { act: 'vevudu-getlist', STAT: 0, SLIST: ['test:0', 'test:1'] });
});

test('one page arrives as a JPEG of the scanned size with the picture tags', { skip }, async () => {
  const expected = scanimageSize(run.sane, 'test:0', ['--resolution', '100']);
  const started = await page.request({ act: 'vevudu-scan', MODE: 1, RESOLUTION: 100, SSI: 0 });
  assert.deepEqual(started, { act: 'vevudu-scan', STAT: 0 });
  const e = await page.event();
  assert.equal(e.STAT, 2);
  assert.equal(e.TSTAT, 0);
  assert.equal(e.MODE, 1);
  assert.equal(e.Page, 0);
  assert.deepEqual(e.QRCODE, []);
  assert.deepEqual(jpegSize(picture(e)), expected);
  const tags = exifTags(picture(e));
  for (const tag of ['Artist', 'Image Description', 'Manufacturer', 'Model', 'Software']) {
    assert.equal(tags[tag], 'velmora', tag);
  }
  // The tool names the photographer's part of the copyright text, and that the editor has none.
  assert.equal(tags.Copyright, 'velmora (Photographer) - [None] (Editor)');
  assert.match(tags['Date and Time (Original)'], /^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d$/);
  // One page: the run is over.
  assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: 2, TSTAT: 0, QRCODE: [], CIMG: '' });
});

test('the feeder delivers one event per page and then the end', { skip }, async () => {
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 2 })).STAT, 0);
  // The test device's feeder holds 10 pages.
  const pages = [];
  for (let n = 0; n < 10; n++) {
    const e = await page.event();
    assert.equal(e.Page, n);
    assert.equal(e.MODE, 2);
    assert.ok(jpegSize(picture(e)).width > 0);
    pages.push(e);
  }
  const end = await page.event();
  assert.equal(end.STAT, 2);
  assert.equal(end.CIMG, '');
  assert.ok(end.TSTAT < 6);
  // A page's event carries the TSTAT the service read when it sent the page: that page's report
  // or a later one of the program, which writes its keys one at a time and may be ahead of the
  // service (so even an early page may carry the end's TSTAT), never anything else.
  for (const e of pages) assert.ok(e.TSTAT >= 6 || e.TSTAT === end.TSTAT, `TSTAT ${e.TSTAT} of page ${e.Page}`);
});

test('a source that cannot be opened or scanned ends the run with STAT -1', { skip }, async () => {
  // An index above the list's 20 places.
  assert.equal((await page.request({ act: 'vevudu-scan', SSI: 25 })).STAT, 0);
  assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: -1 });
  // The file reader device without its file: it opens, but no page comes.
  removePnmPage();
  run.sane.setBackends(['pnm']);
  assert.equal((await page.request({ act: 'vevudu-scan' })).STAT, 0);
  assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: -1 });
  // No scanner at all: the default source cannot be opened.
  run.sane.setBackends([]);
  assert.deepEqual(await page.request({ act: 'vevudu-getlist' }), { act: 'vevudu-getlist', STAT: 0, SLIST: [] });
  assert.equal((await page.request({ act: 'vevudu-scan' })).STAT, 0);
  assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: -1 });
  run.sane.setBackends(['test']);
});

test('a QR code on the page reaches the QR file and the event, text exactly as encoded', { skip }, async () => {
  putPnmPage();
  run.sane.setBackends(['pnm']);
  try {
    assert.equal((await page.request({ act: 'vevudu-scan', MODE: 1, QRCODE: 1 })).STAT, 0);
    const e = await page.event();
    assert.deepEqual(e.QRCODE, [QR_TEXT]);
    assert.deepEqual(jpegSize(picture(e)), { width: 600, height: 800 });
    // The file holds the text escaped, in the code page's bytes; JSON reads it back whole.
    const file = fs.readFileSync(path.join(run.svc.drive, 'VevuduTemp', 'QRVals', '0.txt'), 'latin1');
    assert.ok(file.endsWith('\r\n'));
    assert.match(file, /^\["[\x20-\x7e]*"\]\r\n$/);
    assert.deepEqual(JSON.parse(file), [QR_TEXT]);
    await page.event(); // the end of the run
  } finally {
    run.sane.setBackends(['test']);
    removePnmPage();
  }
});

test('the exchange folder and its files are the desktop user\'s alone', { skip }, async () => {
  const folder = path.join(run.svc.drive, 'VevuduTemp');
  // The folders are root's, shared with that user alone; the files are that user's own.
  for (const name of ['.', 'QRVals']) assertHandedTo(path.join(folder, name), run.desktop.user.name);
  for (const name of ['Vevudu.cfg', '0.bmp', 'QRVals/0.txt']) {
    const st = fs.lstatSync(path.join(folder, name));
    assert.equal(st.mode & 0o077, 0, `${name} mode ${(st.mode & 0o777).toString(8)}`);
    assert.equal(st.uid, run.desktop.user.uid, `${name} owner`);
  }
});
