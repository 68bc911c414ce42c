'use strict';
// Serial devices for the end-to-end tests: pseudo-terminal pairs from the pty-relay tool,
// registered with the service as COM aliases, and a WebSocket client that sorts replies from
// pushed events.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { once } = require('node:events');
const WebSocket = require('ws');
const { startService } = require('./service');

// Waits until check() gives something other than undefined, checking on every wake-up.
function until(check, wake, ms, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      wake.delete(poll);
      reject(new Error(`timed out waiting for ${what}`));
    }, ms);
    const poll = () => {
      const v = check();
      if (v === undefined) return;
      clearTimeout(timer);
      wake.delete(poll);
      resolve(v);
    };
    wake.add(poll);
    poll();
  });
}

// One serial device: `device` is the path the service opens; write() sends bytes from the
// device's side, `received` collects what the service sent to it.
async function openDevice() {
  const relay = process.env.ORVANE_PTY_RELAY;
  if (!relay) throw new Error('ORVANE_PTY_RELAY is not set (run the tests through ctest)');
  const child = spawn(relay, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const wake = new Set();
  let head = Buffer.alloc(0);
  let device;
  const dev = {
    received: Buffer.alloc(0),
    write(bytes) { child.stdin.write(Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes, 'utf8')); },
    // Resolves with the first `n` bytes received since the last take.
    take(n, ms = 10000) {
      return until(() => {
        if (dev.received.length < n) return undefined;
        const got = dev.received.subarray(0, n);
        dev.received = dev.received.subarray(n);
        return Buffer.from(got);
      }, wake, ms, `${n} bytes at the device`);
    },
    async close() {
      if (child.exitCode !== null) return;
      child.stdin.end();
      await once(child, 'exit');
    },
  };
  child.stdout.on('data', (d) => {
    if (device === undefined) {
      head = Buffer.concat([head, d]);
      const nl = head.indexOf(10);
      if (nl < 0) return;
      device = head.subarray(0, nl).toString();
      dev.received = head.subarray(nl + 1);
    } else {
      dev.received = Buffer.concat([dev.received, d]);
    }
    for (const w of [...wake]) w();
  });
  await until(() => device, wake, 10000, 'the relay\'s device path');
  dev.device = device;
  return dev;
}

// Starts the service with the given port aliases ({COM3: '/dev/pts/5'}) and environment, and puts
// libZorlin.so beside the program as an installation does; the service registers it on first use.
async function startSerialService(aliases, env = {}) {
  const portAliases = Object.entries(aliases).map(([name, dev]) => `${name}=${dev}`).join(',');
  const svc = await startService({ env: { ORVANE_PORT_ALIASES: portAliases, ...env } });
  fs.copyFileSync(process.env.ORVANE_ZORLIN_LIB, path.join(svc.programFolder, 'libZorlin.so'));
  return svc;
}

// A WebSocket page: send(params) sends "act=...&..." built from an object; reply(act) resolves
// with the next reply to that act; event(pred) with the next event that matches.
async function connect(port, key) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/${key}`);
  const messages = [];
  const wake = new Set();
  ws.on('message', (data) => {
    messages.push(JSON.parse(data.toString('utf8')));
    for (const w of [...wake]) w();
  });
  await once(ws, 'open');
  const takeFirst = (pred) => {
    const i = messages.findIndex(pred);
    return i < 0 ? undefined : messages.splice(i, 1)[0];
  };
  return {
    ws,
    messages,
    send(params) { ws.send(new URLSearchParams(params).toString()); },
    async request(params, ms = 10000) {
      this.send(params);
      return until(() => takeFirst((m) => m.act === params.act && !m.act.startsWith('Vexor-OnDataIn')), wake, ms,
        `the reply to ${params.act}`);
    },
    event(pred = () => true, ms = 10000) {
      return until(() => takeFirst((m) => m.act.startsWith('Vexor-OnDataIn_') && pred(m)), wake, ms, 'an event');
    },
    events() { return messages.filter((m) => m.act.startsWith('Vexor-OnDataIn_')); },
    close() { ws.close(); },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Text that reaches the service in pieces, taken by polling: take() resolves with what one poll
// took (a read or the data of a poll's events); resolves with everything taken once it is as long
// as `expected`, polling every 50 ms for at most `ms`.
async function takeUntil(take, expected, ms = 10000) {
  const end = Date.now() + ms;
  let text = '';
  for (;;) {
    text += await take();
    if (text.length >= expected.length) return text;
    if (Date.now() > end) throw new Error(`only "${text}" of "${expected}" arrived`);
    await sleep(50);
  }
}

module.exports = { openDevice, startSerialService, connect, sleep, takeUntil };
