'use strict';
// Many clients at once: 40 clients sending 100 requests each, over plain HTTP (a new connection
// per request) and over WebSocket, lose no request; 200 handshakes at once are each either served
// or refused, never dropped after their upgrade. The figures are printed; their targets are
// measured by bench/core/load-bench.js on a release build.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./lib/service');
const load = require('./lib/load');

const CLIENTS = 40;
const REQUESTS = 100;

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

function print(name, r) {
  console.log(`# ${name}: ${r.answered} answered, ${r.lost.length} lost; median ${r.median.toFixed(1)} ms, ` +
    `99th percentile ${r.p99.toFixed(1)} ms, longest ${r.max.toFixed(1)} ms`);
}

test(`${CLIENTS} clients x ${REQUESTS} plain HTTP requests: every one answered`, { timeout: 240000 }, async () => {
  const r = await load.httpLoad(svc.port, {
    clients: CLIENTS,
    requests: REQUESTS,
    target: (c, k) => `/tglobal/gettxt?tfn=a&n=${k}&callback=c${c}`,
    check: (body, c) => body.startsWith(`c${c}({"act":"tglobal-gettxt","STAT":1,"TEXT":"",`) && body.endsWith('})'),
  });
  print('plain HTTP', r);
  assert.deepEqual(r.lost.slice(0, 5), []);
  assert.equal(r.answered, CLIENTS * REQUESTS);
});

test(`${CLIENTS} WebSockets x ${REQUESTS} messages: every one answered, in order`, { timeout: 240000 }, async () => {
  const r = await load.wsLoad(svc.port, {
    clients: CLIENTS,
    requests: REQUESTS,
    message: (c, k) => `act=tglobal-gettxt-${c}x${k}&tfn=a`,
    check: (reply, c, k) => reply.startsWith(`{"act":"tglobal-gettxt-${c}x${k}","STAT":1,`),
  });
  print('WebSocket', r);
  assert.deepEqual(r.lost.slice(0, 5), []);
  assert.equal(r.answered, CLIENTS * REQUESTS);
});

test('200 handshakes at once: each is served or refused, none dropped after its upgrade', { timeout: 120000 }, async () => {
  const r = await load.handshakeBurst(svc.port, {
    count: 200,
    message: () => 'act=tglobal-gettxt&tfn=a',
    check: (reply) => reply.startsWith('{"act":"tglobal-gettxt","STAT":1,'),
  });
  console.log(`# handshakes: ${r.upgraded} upgraded, ${r.answered} answered, ${r.refused} refused`);
  assert.equal(r.droppedAfterUpgrade, 0);
  assert.equal(r.upgraded, 50, 'every slot serves a WebSocket');
  assert.equal(r.answered, r.upgraded);
});
