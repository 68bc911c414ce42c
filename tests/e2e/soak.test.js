'use strict';
// 50 WebSocket clients send continuously (several requests in flight each) for a minute: every
// request gets its reply, in order per connection, and the service stays up.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const WebSocket = require('ws');
const { startService } = require('./lib/service');

const CLIENTS = 50;
const IN_FLIGHT = 4;
const SECONDS = Number(process.env.ORVANE_SOAK_SECONDS || 60);

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

async function client(k, deadline) {
  const ws = new WebSocket(`ws://127.0.0.1:${svc.port}/ws/SOAK${k}`);
  await once(ws, 'open');
  let sent = 0;
  let received = 0;
  const errors = [];
  const done = new Promise((resolve) => {
    const sendNext = () => {
      ws.send(`act=tglobal-gettxt-${k}x${sent}&tfn=soak`);
      sent++;
    };
    ws.on('message', (data) => {
      const reply = JSON.parse(data.toString());
      if (reply.act !== `tglobal-gettxt-${k}x${received}`) errors.push(`client ${k}: expected reply ${received}, got ${reply.act}`);
      received++;
      if (Date.now() < deadline) sendNext();
      if (received === sent && Date.now() >= deadline) resolve();
    });
    ws.on('close', () => resolve());
    for (let i = 0; i < IN_FLIGHT; i++) sendNext();
  });
  await done;
  ws.close();
  return { sent, received, errors };
}

test(`${CLIENTS} clients sending for ${SECONDS} s get every reply in order`, { timeout: (SECONDS + 120) * 1000 }, async () => {
  // Over plain HTTP: a WebSocket closed by its client would leave its slot marked as one.
  const stored = await fetch(`http://127.0.0.1:${svc.port}/tglobal/settxt`, { method: 'POST', body: 'tfn=soak&d=soak-text' });
  assert.equal(JSON.parse(await stored.text()).STAT, 1);

  const start = Date.now();
  const results = await Promise.all(Array.from({ length: CLIENTS }, (_, k) => client(k, start + SECONDS * 1000)));
  const seconds = (Date.now() - start) / 1000;
  const sent = results.reduce((a, r) => a + r.sent, 0);
  const received = results.reduce((a, r) => a + r.received, 0);
  const errors = results.flatMap((r) => r.errors);
  console.log(`# ${received} replies to ${sent} requests in ${seconds.toFixed(1)} s (${(received / seconds).toFixed(0)}/s)`);
  assert.deepEqual(errors.slice(0, 5), []);
  for (const r of results) assert.equal(r.received, r.sent);
  assert.equal(svc.child.exitCode, null, 'the service is still running');
});
