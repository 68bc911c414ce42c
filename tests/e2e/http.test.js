'use strict';
// Plain HTTP against the running service, with curl as the client.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startService } = require('./lib/service');
const raw = require('./lib/raw');

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

function curl(args) {
  return new Promise((resolve, reject) => {
    execFile('curl', ['-sS', '-i', '--max-time', '20', ...args], { maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) reject(new Error(stderr || err.message)); else resolve(stdout);
    });
  });
}

function split(response) {
  const at = response.indexOf('\r\n\r\n');
  return { head: response.slice(0, at), body: response.slice(at + 4) };
}

const url = (p) => `http://127.0.0.1:${svc.port}${p}`;

test('GET with a callback is wrapped in it, with the fixed header', async () => {
  const { head, body } = split(await curl([url('/tglobal/getmac?callback=cb')]));
  assert.match(head, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(head, /\r\nAccess-Control-Allow-Origin: \*(\r\n|$)/);
  assert.match(head, /\r\nServer: [^\r\n]*;websocket\r\n/);
  assert.match(body, /^cb\(\{"act":"tglobal-getmac","STAT":1,"MACINFO":\[.*\],"DT":"[-0-9: ]{19}"\}\)$/);
});

test('GET without a callback is wrapped in bare parentheses', async () => {
  const { body } = split(await curl([url('/tglobal/getmac')]));
  assert.match(body, /^\(\{"act":"tglobal-getmac",.*\}\)$/);
});

test('OPTIONS is answered like GET', async () => {
  const { head, body } = split(await curl(['-X', 'OPTIONS', url('/nosuch/thing?callback=f')]));
  assert.match(head, /\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n/);
  assert.equal(body, 'f({"act":"nosuch-thing","STAT":-9,"msg":"error command."})');
});

test('POST gets bare JSON; a body sent slowly in pieces is read whole', async () => {
  const text = 'piece-' + 'x'.repeat(6000) + '-end';
  const form = 'tfn=e2e-post&d=' + encodeURIComponent(text);
  // 2 KiB per second: the body reaches the service in several pieces over about three seconds.
  const set = split(await curl(['-H', 'Expect:', '--limit-rate', '2K', '--data-binary', form, url('/tglobal/settxt')]));
  assert.match(set.body, /^\{"act":"tglobal-settxt","STAT":1,"DT":"[-0-9: ]{19}"\}$/);
  assert.equal(fs.readFileSync(path.join(svc.programFolder, 'UTXT_Ne2e-post.txt'), 'latin1'), text + '\r\n');
  const get = split(await curl(['--data-binary', 'tfn=e2e-post', url('/tglobal/gettxt')]));
  assert.equal(JSON.parse(get.body).TEXT, text);
});

test('POST waits for its Content-Length, also when the head itself comes in pieces', async () => {
  const c = await raw.connect(svc.port);
  const body = 'tfn=none-such&padding=0123456789';
  for (const piece of ['POST /tglobal/gettxt HT', `TP/1.1\r\nContent-Length: ${body.length}\r\n`, '\r\n', body.slice(0, 10)]) {
    c.socket.write(piece);
    // The pieces must reach the service apart, and nothing shows that one has been read: a pause.
    await raw.sleep(60);
  }
  assert.equal(c.data.length, 0, 'nothing before the body is complete');
  c.socket.write(body.slice(10));
  await raw.until(c, (s) => s.closed);
  const reply = c.data.toString('utf8');
  assert.match(reply, /\r\n\r\n\{"act":"tglobal-gettxt","STAT":1,"TEXT":"","DT":"[-0-9: ]{19}"\}$/);
});

test('config hands out a client id and the port', async () => {
  const { body } = split(await curl([url('/config?callback=c')]));
  const m = /^c\(\{"act":"config","STAT":1,"msg":"ok","PORTNO":(\d+),"OVLID":"([0-9A-F]{32})"\}\)$/.exec(body);
  assert.ok(m, body);
  assert.equal(Number(m[1]), svc.port);
});

test('a head above 64 KiB closes the connection without a reply', async () => {
  const c = await raw.connect(svc.port);
  c.socket.write('GET /x HTTP/1.1\r\nX-Pad: ' + 'a'.repeat(70 * 1024));
  await raw.until(c, (s) => s.closed);
  assert.equal(c.data.length, 0);
});
