'use strict';
// A page in headless Chromium talks to the running service: WebSocket, fetch and JSONP.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./lib/browser');
const { startService } = require('./lib/service');

let svc;
let browser;

before(async () => {
  svc = await startService();
  browser = await openPage('index.html');
});

after(async () => {
  if (browser) await browser.close();
  if (svc) await svc.stop();
});

test('a page uses the service through WebSocket, fetch and JSONP', async () => {
  const page = await browser.newPage(`port=${svc.port}`);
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
