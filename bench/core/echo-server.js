'use strict';
// The reference for the service's WebSocket figures: a minimal server written with the npm package
// ws on the same machine. It echoes every message, except that "get <n>" is answered with n bytes
// of text and a message above 1000 bytes with a short acknowledgement, so that both directions of
// a large transfer can be timed on their own. Prints "listening <port>".
const path = require('node:path');
const { createRequire } = require('node:module');
const requireE2e = createRequire(path.join(__dirname, '..', '..', 'tests', 'e2e', 'package.json'));
const { WebSocketServer } = requireE2e('ws');

const cache = new Map();
const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 64 << 20 });
wss.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => {
    const text = data.toString('latin1');
    if (text.startsWith('get ')) {
      const n = Number(text.slice(4));
      if (!cache.has(n)) cache.set(n, 'x'.repeat(n));
      ws.send(cache.get(n));
    } else if (data.length > 1000) {
      ws.send(`ack ${data.length}`);
    } else {
      ws.send(data, { binary: isBinary });
    }
  });
});
wss.on('listening', () => console.log(`listening ${wss.address().port}`));
