'use strict';
// WebSocket against the running service, with the npm package ws as the client and a raw socket
// for frames cut into pieces.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { once } = require('node:events');
const WebSocket = require('ws');
const { startService } = require('./lib/service');
const raw = require('./lib/raw');

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

async function open(path = '/ws/E2EKEY') {
  const ws = new WebSocket(`ws://127.0.0.1:${svc.port}${path}`);
  const messages = [];
  const waiters = [];
  ws.on('message', (data, isBinary) => {
    messages.push(isBinary ? data : data.toString('utf8'));
    for (const w of waiters.splice(0)) w();
  });
  await once(ws, 'open');
  ws.next = (ms = 10000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no message')), ms);
    const check = () => {
      if (messages.length) { clearTimeout(timer); resolve(messages.shift()); } else waiters.push(check);
    };
    check();
  });
  return ws;
}

test('handshake: the accept key checks out and a message is answered', async () => {
  const ws = await open();
  ws.send('act=config');
  const reply = JSON.parse(await ws.next());
  assert.equal(reply.act, 'config');
  assert.equal(reply.STAT, 1);
  assert.match(reply.OVLID, /^[0-9A-F]{32}$/);
  ws.close();
});

test('the handshake reply carries the RFC 6455 accept value', async () => {
  const key = crypto.randomBytes(16).toString('base64');
  const c = await raw.connect(svc.port);
  c.socket.write(`GET /ws/K HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  await raw.until(c, (s) => s.data.includes('\r\n\r\n'));
  const expected = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  const head = c.data.toString('latin1');
  assert.match(head, /^HTTP\/1\.1 101 Switching Protocols\r\n/);
  assert.ok(head.includes(`\r\nSec-WebSocket-Accept: ${expected}\r\n`), head);
  c.socket.destroy();
});

test('masked frames arriving in pieces, and two frames in one piece', async () => {
  const c = await raw.connect(svc.port);
  c.socket.write('GET /ws/P HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n');
  await raw.until(c, (s) => s.data.includes('\r\n\r\n'));
  c.data = c.data.subarray(c.data.indexOf('\r\n\r\n') + 4);
  const frame = raw.maskedFrame(1, 'act=tglobal-gettxt-first&tfn=none');
  for (let i = 0; i < frame.length; i += 5) {
    c.socket.write(frame.subarray(i, i + 5));
    // The pieces must reach the service apart, and nothing shows that one has been read: a pause.
    await raw.sleep(15);
  }
  c.socket.write(Buffer.concat([raw.maskedFrame(1, 'act=tglobal-gettxt-second&tfn=none'), raw.maskedFrame(1, 'act=tglobal-gettxt-third&tfn=none')]));
  await raw.until(c, (s) => raw.parseFrames(s.data).frames.length >= 3);
  const acts = raw.parseFrames(c.data).frames.map((f) => JSON.parse(f.payload.toString()).act);
  assert.deepEqual(acts, ['tglobal-gettxt-first', 'tglobal-gettxt-second', 'tglobal-gettxt-third']);
  c.socket.destroy();
});

test('fragmented messages, with a character split between fragments', async () => {
  const ws = await open();
  const text = 'act=tglobal-settxt&tfn=frag&d=' + encodeURIComponent('中文') + '中文';
  const bytes = Buffer.from(text, 'utf8');
  const cut = bytes.length - 4; // inside the last 3-byte character
  ws.send(bytes.subarray(0, 10), { fin: false, binary: false });
  ws.send(bytes.subarray(10, cut), { fin: false, binary: false });
  ws.send(bytes.subarray(cut), { fin: true, binary: false });
  assert.equal(JSON.parse(await ws.next()).STAT, 1);
  ws.send('act=tglobal-gettxt&tfn=frag');
  assert.equal(JSON.parse(await ws.next()).TEXT, '中文中文');
  ws.close();
});

test('ping is answered with a pong carrying its payload, and raises nothing', async () => {
  const ws = await open();
  ws.ping(Buffer.from('stamp-42'));
  const [payload] = await once(ws, 'pong');
  assert.equal(payload.toString(), 'stamp-42');
  ws.send('act=tglobal-gettxt-after&tfn=none');
  assert.equal(JSON.parse(await ws.next()).act, 'tglobal-gettxt-after', 'the ping raised no message of its own');
  ws.close();
});

test('close is answered with a close frame and the connection ends', async () => {
  const ws = await open();
  ws.close(1000, 'bye');
  const [code] = await once(ws, 'close');
  assert.equal(code, 1000);
});

test('a 1 MB message in and a 1 MB reply out', async () => {
  const ws = await open();
  const text = crypto.randomBytes(512 * 1024).toString('hex'); // 1 MiB of text
  ws.send('act=tglobal-settxt&tfn=big&d=' + text);
  assert.equal(JSON.parse(await ws.next()).STAT, 1);
  ws.send('act=tglobal-gettxt&tfn=big');
  const reply = JSON.parse(await ws.next());
  assert.equal(reply.TEXT.length, text.length);
  assert.equal(reply.TEXT, text);
  ws.close();
});

test('characters outside the BMP survive the 18,000-unit cuts', async () => {
  const ws = await open();
  // The act text comes back unchanged: {"act":"x-a then pairs at odd offsets, so one straddles
  // the cut at 18,000 units.
  const act = 'x-a' + '😀'.repeat(20000);
  ws.send('act=' + encodeURIComponent(act));
  const reply = JSON.parse(await ws.next());
  assert.equal(reply.act, act);
  assert.equal(reply.STAT, -9);
  ws.close();
});

test('a message above 16 MiB is refused with close code 1009', async () => {
  const ws = await open();
  ws.on('error', () => {});
  ws.send(Buffer.alloc(16 * 1024 * 1024 + 1, 0x61), { binary: false });
  const [code] = await once(ws, 'close');
  assert.equal(code, 1009);
});
