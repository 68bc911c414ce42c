'use strict';
// A capture program that ends before its report: a page asks the running service for a capture
// with the start prompt over a WebSocket (npm ws); the service starts Pavisto as the desktop user
// on an Xvfb + openbox display; the program is killed while its prompt waits, and the page learns
// the end of the run as a cancelled one.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { desktopAvailable, startDesktop } = require('./lib/desktop');
const { startService } = require('./lib/service');
const { connect } = require('./lib/wsclient');

const skip = !desktopAvailable() ? 'needs root for the desktop session'
  : !process.env.ORVANE_PAVISTO_BIN ? 'the capture program is not built' : false;

let desktop;
let svc;

before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  svc = await startService({ env: desktop.serviceEnv, programs: { 'Pavisto/Pavisto': process.env.ORVANE_PAVISTO_BIN } });
});

after(async () => {
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
});

test('a capture program killed before its report ends the run as cancelled', { skip }, async () => {
  const ws = await connect(svc.port, '/ws/GONEPAGE');
  try {
    assert.deepEqual(JSON.parse(await ws.ask('act=pavisto-capture&MODE=1')), { act: 'pavisto-capture', STAT: 0 });
    await desktop.waitForWindow('截屏提醒');
    const pids = svc.programPids('Pavisto/Pavisto');
    assert.equal(pids.length, 1);
    process.kill(pids[0], 'SIGKILL');
    assert.deepEqual(JSON.parse(await ws.next()), { act: 'Pavisto-OnDataIn', STAT: 2, CSTAT: 0, CIMG: '' });
    await desktop.waitForNoWindow('截屏提醒');
  } finally {
    ws.close();
  }
});
