'use strict';
// A page in headless Chromium uses a serial port of the running service over WebSocket.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/browser');
const { openDevice, startSerialService } = require('./lib/serial');

let svc;
let com3;
let browser;

before(async () => {
  com3 = await openDevice();
  svc = await startSerialService({ COM3: com3.device });
  browser = await openPage('serial.html');
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
  if (com3) await com3.close();
});

test('a browser page opens COM3, sends to the device and receives its bytes as events', async () => {
  const page = await browser.newPage(`port=${svc.port}`);

  const opened = await page.evaluate(() => window.openPort('COM3'));
  assert.equal(opened.STAT, 1);

  const sent = await page.evaluate(() => window.send('COM3', '浏览器 "page"\n'));
  assert.equal(sent.STAT, 1);
  const text = '浏览器 "page"\n';
  assert.equal((await com3.take(Buffer.byteLength(text))).toString('utf8'), text);

  com3.write('设备 says "hi"\r\n');
  await page.waitForFunction(() => window.events.map((e) => e.data).join('').length >= '设备 says "hi"\r\n'.length);
  const events = await page.evaluate(() => window.events);
  assert.ok(events.every((e) => e.act === 'Vexor-OnDataIn_COM3' && e.COMN === 'COM3' && e.STAT === 1));
  assert.equal(events.map((e) => e.data).join(''), '设备 says "hi"\r\n');

  assert.equal((await page.evaluate(() => window.closePort('COM3'))).message, 'closed');
});
