'use strict';
// Scan runs that end however the scanner program ends, pages sent once, and QR codes written in
// GBK: SANE's test devices through the running service, over WebSocket (npm ws).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { connectPage, gbkCode, putPnmPage, removePnmPage, scannerRun } = require('./lib/scanner');
const { holdOpen } = require('./lib/service');
const { waitFor, SLOW_MS } = require('./lib/wait');

const run = scannerRun();
const { skip } = run;
const PROGRAM = 'Vevudu/VevuduMain';
const END = { act: 'Vevudu-OnDataIn', STAT: 2, TSTAT: 0, QRCODE: [], CIMG: '' };
let page;
let work;

before(async () => {
  if (skip) return;
  await run.start();
  page = await connectPage(run.svc.port, 'RUNSPAGE');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-runs-'));
  fs.chmodSync(work, 0o755);
});

after(async () => {
  if (page) page.close();
  await run.stop();
  removePnmPage();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The next scan must find the program of the last one gone, not end as its second instance.
const programGone = (svc) => waitFor(() => svc.programPids(PROGRAM).length === 0, 'the program\'s end', SLOW_MS);

test('a program that crashes before its report ends the run with STAT -1', { skip }, async () => {
  // SANE's test backend set to no devices crashes whoever asks it for its devices.
  run.sane.setOptions({ number_of_devices: '0' });
  try {
    assert.deepEqual(await page.request({ act: 'vevudu-scan', MODE: 2 }), { act: 'vevudu-scan', STAT: 0 });
    assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: -1 });
  } finally {
    run.sane.setOptions({});
  }
  await programGone(run.svc);
  // The next run is served as ever.
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 1 })).STAT, 0);
  assert.equal((await page.event()).Page, 0);
  assert.deepEqual(await page.event(), END);
  await programGone(run.svc);
});

test('a scan sent while the feeder run goes on sends no page twice', { skip }, async (t) => {
  // The run is held where the program (the desktop user's only process here) opens its second page
  // to look for QR codes in it, the first one reported: it goes on for as long as the test needs.
  const hold = await holdOpen(path.join(run.svc.drive, 'VevuduTemp'), { uid: run.desktop.user.uid, name: '1.bmp' });
  t.after(() => hold.release());
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 2, QRCODE: 1 })).STAT, 0);
  const pages = [(await page.event()).Page];
  await hold.held();
  // The program still scans: the new scan's program ends at once as a second instance.
  assert.deepEqual(await page.request({ act: 'vevudu-scan', MODE: 2 }), { act: 'vevudu-scan', STAT: 0 });
  await waitFor(() => run.svc.programPids(PROGRAM).length === 1, 'the end of the second instance', SLOW_MS);
  await hold.release();
  let end;
  while (!end) {
    const e = await page.event();
    if (e.Page === undefined) end = e;
    else pages.push(e.Page);
  }
  assert.deepEqual(pages, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  assert.equal(end.STAT, 2);
  assert.ok(end.TSTAT < 6);
  await programGone(run.svc);
  assert.equal(page.pending(), 0);
});

test('a QR code written in GBK reaches the page as its text', { skip }, async () => {
  const text = '扫码：中文“测试”';
  putPnmPage({ code: gbkCode(text, path.join(work, 'gbk.png')) });
  run.sane.setBackends(['pnm']);
  try {
    assert.equal((await page.request({ act: 'vevudu-scan', MODE: 1, QRCODE: 1 })).STAT, 0);
    const e = await page.event();
    assert.deepEqual(e.QRCODE, [text]);
    assert.deepEqual(await page.event(), END);
  } finally {
    run.sane.setBackends(['test']);
    removePnmPage();
  }
  await programGone(run.svc);
});
