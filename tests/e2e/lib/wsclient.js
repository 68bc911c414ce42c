'use strict';
// A WebSocket client (npm ws) whose messages are taken one at a time: next() waits for the next.
const { once } = require('node:events');
const WebSocket = require('ws');

async function connect(port, path = '/ws/E2EKEY') {
  const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
  const messages = [];
  const waiters = [];
  ws.on('message', (data) => {
    messages.push(data.toString('utf8'));
    for (const w of waiters.splice(0)) w();
  });
  await once(ws, 'open');
  ws.next = (ms = 20000) => new Promise((resolve, reject) => {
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

module.exports = { connect };
