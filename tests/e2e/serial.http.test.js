'use strict';
// Serial ports over plain HTTP (curl) against the running service: a page gets a client id from
// "config", sends it as OVLID with every request, reads with "read" and polls with "cgevents".
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { openDevice, startSerialService, sleep, takeUntil } = require('./lib/serial');

let svc;
let com3;

before(async () => {
  com3 = await openDevice();
  svc = await startSerialService({ COM3: com3.device });
});

after(async () => {
  if (svc) await svc.stop();
  if (com3) await com3.close();
});

// GET through curl; the reply is JSON in parentheses.
function get(pathname, params = {}) {
  const query = new URLSearchParams(params).toString();
  const url = `http://127.0.0.1:${svc.port}${pathname}${query ? '?' + query : ''}`;
  return new Promise((resolve, reject) => {
    execFile('curl', ['-sS', '--max-time', '20', url], (err, stdout, stderr) => {
      if (err) return reject(new Error(stderr || err.message));
      assert.match(stdout, /^\(.*\)$/s);
      resolve(JSON.parse(stdout.slice(1, -1)));
    });
  });
}

async function clientId() {
  const r = await get('/config');
  assert.match(r.OVLID, /^[0-9A-F]{32}$/);
  return r.OVLID;
}

test('a polling page opens, sends, reads and collects its events with cgevents', async () => {
  const id = await clientId();
  const opened = await get('/vexor/open', { cn: 'COM3', s: '9600,N,8,1', dt: 'utf-8', OVLID: id });
  assert.equal(opened.act, 'vexor-open');
  assert.equal(opened.STAT, 1);

  const sent = await get('/vexor/send', { cn: 'COM3', d: 'AT+中文\r\n', OVLID: id });
  assert.equal(sent.STAT, 1);
  assert.equal((await com3.take(Buffer.byteLength('AT+中文\r\n'))).toString('utf8'), 'AT+中文\r\n');

  // Nothing is pushed to a port opened over plain HTTP: the text waits for "read".
  com3.write('OK "1"\r\n');
  const read = await takeUntil(async () => {
    const r = await get('/vexor/read', { coms: 'COM3', OVLID: id });
    assert.equal(r.act, 'vexor-read');
    assert.equal(r.STAT, 1);
    return r.data;
  }, 'OK "1"\r\n');
  assert.equal(read, 'OK "1"\r\n');
  assert.equal((await get('/vexor/read', { coms: 'COM3', OVLID: id })).data, '');

  // ... or for "cgevents": one event per poll, holding what arrived since the last take.
  com3.write('event text');
  const polled = await takeUntil(async () => {
    const r = await get('/cgevents', { evs: 'Vexor-OnDataIn_COM3,Vevudu-OnDataIn', OVLID: id });
    assert.equal(r.STAT, 1);
    assert.ok(r.EVDS.length <= 1, JSON.stringify(r.EVDS));
    for (const e of r.EVDS) {
      assert.equal(e.act, 'Vexor-OnDataIn_COM3');
      assert.equal(e.COMN, 'COM3');
      assert.equal(e.MSTAT, '');
    }
    return r.EVDS.map((e) => e.data).join('');
  }, 'event text');
  assert.equal(polled, 'event text');
  assert.deepEqual((await get('/cgevents', { evs: 'Vexor-OnDataIn_COM3', OVLID: id })).EVDS, []);

  await get('/vexor/close', { cn: 'COM3', OVLID: id });
});

test('another client neither reads, polls nor closes the port, and leaves the text for its owner', async () => {
  const owner = await clientId();
  const other = await clientId();
  assert.equal((await get('/vexor/open', { cn: '3', s: '9600,N,8,1', OVLID: owner })).STAT, 1);
  com3.write('for the owner');
  // Nothing shows another client that the text has arrived without taking it: the pause gives it
  // time to, so that the attempts below have something to take.
  await sleep(400);

  assert.equal((await get('/vexor/read', { coms: 'COM3', OVLID: other })).data, '');
  assert.deepEqual((await get('/cgevents', { evs: 'Vexor-OnDataIn_COM3', OVLID: other })).EVDS, []);
  const closed = await get('/vexor/close', { cn: 'COM3', OVLID: other });
  assert.equal(closed.STAT, 1);
  assert.equal(closed.message, 'closed');

  // Still open: more text arrives and the owner gets all of it.
  com3.write(', and more');
  const polled = await takeUntil(async () =>
    (await get('/cgevents', { evs: 'Vexor-OnDataIn_COM3', OVLID: owner })).EVDS.map((e) => e.data).join(''),
  'for the owner, and more');
  assert.equal(polled, 'for the owner, and more');

  // "read" takes the name as given: 3 is no port.
  assert.equal((await get('/vexor/read', { coms: '3', OVLID: owner })).data, '');
  await get('/vexor/close', { cn: 'COM3', OVLID: owner });
});
