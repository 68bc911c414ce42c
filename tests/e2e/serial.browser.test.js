'use strict';
// A page in headless Chromium uses a serial port of the running service over WebSocket.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { openDevice, startSerialService } = require('./lib/serial');

let svc;
let com3;
let server;
let context;
let profile;

before(async () => {
  com3 = await openDevice();
  svc = await startSerialService({ COM3: com3.device });
  const page = fs.readFileSync(path.join(__dirname, 'page', 'serial.html'));
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
});

after(async () => {
  if (context) await context.close();
  if (server) server.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  if (svc) await svc.stop();
  if (com3) await com3.close();
});

test('a browser page opens COM3, sends to the device and receives its bytes as events', async () => {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/?port=${svc.port}`);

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
