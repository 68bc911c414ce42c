'use strict';
// A WebSocket client (npm ws) whose messages are taken one at a time: next() waits for the next
// (a reply, or an event that a program the service started may be slow to bring on a busy machine).
const { once } = require('node:events');
const WebSocket = require('ws');
const { SLOW_MS } = require('./wait');

async function connect(port, path = '/ws/E2EKEY') {
  const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
  const messages = [];
  const waiters = [];
  ws.on('message', (data) => {
    messages.push(data.toString('utf8'));
    for (const w of waiters.splice(0)) w();
  });
  await once(ws, 'open');
  ws.next = (ms = SLOW_MS) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no message')), ms);
    const check = () => {
      if (messages.length) { clearTimeout(timer); resolve(messages.shift()); } else waiters.push(check);
    };
    check();
  });
  // How many messages have come and not been taken yet.
  ws.pending = () => messages.length;
  // Sends a request and waits for the next message.
  ws.ask = (text, ms) => { ws.send(text); return ws.next(ms); };
  return ws;
}

// A page that started a capture run (act=pavisto-capture with `params`) and was told the program
// started; its next() gives the next event as an object.
async function startCapture(port, key, params) {
  const ws = await connect(port, `/ws/${key}`);
  const reply = JSON.parse(await ws.ask(`act=pavisto-capture&${params}`));
  if (reply.act !== 'pavisto-capture' || reply.STAT !== 0) throw new Error(`the program did not start: ${JSON.stringify(reply)}`);
  const next = ws.next;
  ws.next = async (ms = SLOW_MS) => JSON.parse(await next(ms));
  return ws;
}

module.exports = { connect, startCapture };
