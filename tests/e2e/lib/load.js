'use strict';
// Concurrent clients against the service, shared by the load test and bench/core/load-bench.js.
// Every request is bounded in time; only the loopback address is used.
const net = require('node:net');
const { createRequire } = require('node:module');
const path = require('node:path');

const WebSocket = createRequire(path.join(__dirname, '..', 'package.json'))('ws');

const REQUEST_LIMIT_MS = 20000;
const now = () => Number(process.hrtime.bigint()) / 1e6;

// One plain HTTP request on a new connection, a GET or, with `body`, a POST of it; the reply ends
// when the service closes it. Resolves { ms, body } or { ms, lost: reason } (after `ms` at most).
function httpRequest(port, target, { body = null, ms = REQUEST_LIMIT_MS } = {}) {
  return new Promise((resolve) => {
    const t0 = now();
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    let done = false;
    const finish = (result) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      resolve({ ms: now() - t0, ...result });
    };
    const timer = setTimeout(() => finish({ lost: 'no reply in time' }), ms);
    socket.on('connect', () => {
      if (body === null) {
        socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
        return;
      }
      socket.write(`POST ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${body.length}\r\n\r\n`);
      socket.write(body);
    });
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', (e) => finish({ lost: e.code || e.message }));
    socket.on('close', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const at = text.indexOf('\r\n\r\n');
      if (at < 0) finish({ lost: 'closed without a reply' });
      else finish({ body: text.slice(at + 4) });
    });
  });
}

// `clients` clients, each sending `requests` requests one after another on new connections.
// check(body, client, k) tells whether a reply is the right one.
async function httpLoad(port, { clients, requests, target, check }) {
  const times = [];
  const lost = [];
  await Promise.all(Array.from({ length: clients }, async (_, c) => {
    for (let k = 0; k < requests; k++) {
      const r = await httpRequest(port, target(c, k));
      if (r.lost || !check(r.body, c, k)) lost.push(`client ${c} request ${k}: ${r.lost || r.body.slice(0, 80)}`);
      else times.push(r.ms);
    }
  }));
  return summary(times, lost);
}

// Opens a WebSocket; resolves it once open, or null when the service refused or closed it first.
function openSocket(url) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    const timer = setTimeout(() => { ws.terminate(); resolve(null); }, REQUEST_LIMIT_MS);
    ws.on('error', () => {});
    ws.once('open', () => { clearTimeout(timer); resolve(ws); });
    ws.once('close', () => { clearTimeout(timer); resolve(null); });
  });
}

// The next message of an open socket, or null when it closes or nothing comes in time.
function nextMessage(ws, ms = REQUEST_LIMIT_MS) {
  return new Promise((resolve) => {
    const done = (value) => {
      clearTimeout(timer);
      ws.off('message', onMessage);
      ws.off('close', onClose);
      resolve(value);
    };
    const onMessage = (data) => done(data.toString('utf8'));
    const onClose = () => done(null);
    const timer = setTimeout(() => done(null), ms);
    ws.on('message', onMessage);
    ws.on('close', onClose);
  });
}

// `clients` WebSockets, each sending `requests` messages one after another.
async function wsLoad(port, { clients, requests, message, check }) {
  const times = [];
  const lost = [];
  await Promise.all(Array.from({ length: clients }, async (_, c) => {
    const ws = await openSocket(`ws://127.0.0.1:${port}/ws/LOAD${c}`);
    if (!ws) {
      lost.push(`client ${c}: not connected`);
      return;
    }
    for (let k = 0; k < requests; k++) {
      const t0 = now();
      ws.send(message(c, k));
      const reply = await nextMessage(ws);
      if (reply === null || !check(reply, c, k)) {
        lost.push(`client ${c} request ${k}: ${reply === null ? 'no reply' : reply.slice(0, 80)}`);
        if (reply === null) break;
      } else {
        times.push(now() - t0);
      }
    }
    ws.close();
  }));
  return summary(times, lost);
}

// `count` handshakes at once. Each client that got its upgrade then sends one message; a client
// that was upgraded but gets no reply was dropped after its upgrade.
async function handshakeBurst(port, { count, message, check }) {
  const sockets = await Promise.all(
    Array.from({ length: count }, (_, c) => openSocket(`ws://127.0.0.1:${port}/ws/BURST${c}`)));
  const upgraded = sockets.filter(Boolean);
  const answers = await Promise.all(upgraded.map(async (ws, c) => {
    ws.send(message(c));
    const reply = await nextMessage(ws, 10000);
    return reply !== null && check(reply, c);
  }));
  for (const ws of upgraded) ws.terminate();
  return {
    upgraded: upgraded.length,
    refused: count - upgraded.length,
    answered: answers.filter(Boolean).length,
    droppedAfterUpgrade: answers.filter((a) => !a).length,
  };
}

function summary(times, lost) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] : NaN);
  return {
    answered: times.length,
    lost,
    median: at(50),
    p99: at(99),
    max: sorted.length ? sorted[sorted.length - 1] : NaN,
  };
}

module.exports = { httpLoad, wsLoad, handshakeBurst, openSocket, nextMessage, httpRequest };
