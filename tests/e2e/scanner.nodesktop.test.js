'use strict';
// The scanner program where no graphical session is active: the service starts it as the program
// account, without a display, where nobody could answer a dialog. SANE's test devices through the
// running service, over WebSocket (npm ws).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startService } = require('./lib/service');
const { connectPage, jpegSize, saneConfig } = require('./lib/scanner');
const { waitFor, SLOW_MS } = require('./lib/wait');

const skip = process.getuid && process.getuid() === 0 ? false : 'needs root for the program account';
const PROGRAM = 'Vevudu/VevuduMain';
let sane;
let noSessions;
let svc;
let page;
let pids = [];

before(async () => {
  if (skip) return;
  sane = saneConfig();
  noSessions = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-nosession-'));
  svc = await startService({
    env: {
      SANE_CONFIG_DIR: sane.dir,
      // logind names no session
      ORVANE_LOGINCTL: path.join(__dirname, '..', 'support', 'fake-loginctl'),
      FAKE_LOGINCTL_DIR: noSessions,
    },
    programs: { [PROGRAM]: process.env.ORVANE_VEVUDU_BIN },
  });
  page = await connectPage(svc.port, 'NODESKTOP');
});

after(async () => {
  if (page) page.close();
  if (svc) {
    pids.push(...svc.programPids(PROGRAM));
    await svc.stop();
  }
  // Whatever a failed test left running.
  for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
  if (sane) sane.remove();
  if (noSessions) fs.rmSync(noSessions, { recursive: true, force: true });
});

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test('a scan that asks for the settings dialog scans without it', { skip }, async () => {
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 1, SSET: 1 })).STAT, 0);
  const e = await page.event();
  assert.equal(e.Page, 0);
  assert.ok(jpegSize(Buffer.from(e.CIMG, 'base64')).width > 0);
  assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: 2, TSTAT: 0, QRCODE: [], CIMG: '' });
  await waitFor(() => svc.programPids(PROGRAM).length === 0, 'the program\'s end', SLOW_MS);
  // The next scan is no second instance of a program left waiting.
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 1 })).STAT, 0);
  assert.equal((await page.event()).Page, 0);
  await page.event();
});

test('a camera run that nobody could see ends without a picture', { skip }, async () => {
  await waitFor(() => svc.programPids(PROGRAM).length === 0, 'the last program\'s end', SLOW_MS);
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3 })).STAT, 0);
  assert.equal((await page.event()).STAT, 3);
  await waitFor(() => svc.programPids(PROGRAM).length === 0, 'the program\'s end', SLOW_MS);
});

test('a stop of the service ends the programs it started', { skip }, async () => {
  // A camera window reading QR codes, which nobody can see, so nobody can close.
  await waitFor(() => svc.programPids(PROGRAM).length === 0, 'the last program\'s end', SLOW_MS);
  const exchange = path.join(svc.drive, 'VevuduTemp', 'Vevudu.cfg');
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3, QRCODE: 1 })).STAT, 0);
  await waitFor(() => /ScanState=1/.test(fs.readFileSync(exchange, 'latin1')), 'the camera run to start', SLOW_MS);
  pids = svc.programPids(PROGRAM);
  assert.equal(pids.length, 1);
  page.close();
  page = null;
  await svc.stop();
  svc = null;
  await waitFor(() => !pids.some(alive), 'the program to end with the service', SLOW_MS);
});
