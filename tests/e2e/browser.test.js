'use strict';
// A page in headless Chromium talks to the running service: WebSocket, fetch and JSONP.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startService } = require('./lib/service');

let svc;
let server;
let context;
let profile;

before(async () => {
  svc = await startService();
  // The page comes from an origin of its own, as a page on the web would.
  const page = fs.readFileSync(path.join(__dirname, 'page', 'index.html'));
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
});

test('a page uses the service through WebSocket, fetch and JSONP', async () => {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/?port=${svc.port}`);
  const r = await page.evaluate(() => window.runAll());

  const [config, set, get] = r.ws;
  assert.equal(config.act, 'config');
  assert.match(config.OVLID, /^[0-9A-F]{32}$/);
  assert.equal(config.PORTNO, svc.port);
  assert.equal(set.STAT, 1);
  assert.equal(get.TEXT, 'hello 中文 "quoted"');

  assert.match(r.fetch.wrapped, /^\(\{"act":"tglobal-gettxt","STAT":1,.*\}\)$/);
  assert.equal(JSON.parse(r.fetch.wrapped.slice(1, -1)).TEXT, 'hello 中文 "quoted"');
  assert.equal(JSON.parse(r.fetch.post).TEXT, 'hello 中文 "quoted"');
  assert.equal(JSON.parse(r.fetch.preflighted).act, 'config');

  assert.equal(r.jsonp.act, 'tglobal-getmac');
  assert.ok(Array.isArray(r.jsonp.MACINFO));
});
