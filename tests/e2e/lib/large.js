'use strict';
// Requests of the largest size the service takes, and the service's memory around them; shared by
// the memory test and bench/core/memory-bench.js. Each request goes to the loopback address on a
// connection of its own and is bounded in time.
const fs = require('node:fs');
const load = require('./load');

const MB = 1024 * 1024;
// The largest POST body and the largest WebSocket message the service takes.
const LIMIT = 16 * MB;
const REQUEST_LIMIT_MS = 60000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A field of /proc/<pid>/status in MiB ("VmRSS" resident now, "VmHWM" the most resident so far).
function statusMiB(pid, field) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const m = new RegExp(`${field}:\\s+(\\d+) kB`).exec(status);
  if (!m) throw new Error(`no ${field} for process ${pid}`);
  return Number(m[1]) / 1024;
}

const rssMiB = (pid) => statusMiB(pid, 'VmRSS');
const peakMiB = (pid) => statusMiB(pid, 'VmHWM');

// Starts VmHWM afresh from the resident memory of now (the owner of the process or root only).
function resetPeak(pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

// `size` bytes of text: `prefix`, then "z" up to the size.
function filled(prefix, size = LIMIT) {
  const bytes = Buffer.alloc(size, 'z');
  bytes.write(prefix, 0, 'latin1');
  return bytes;
}

// One POST of `body` to `target` on a new connection. Resolves the reply's body text, or null when
// the service closed the connection without a reply or gave none in time.
async function post(port, target, body, ms = REQUEST_LIMIT_MS) {
  const reply = await load.httpRequest(port, target, { body, ms });
  return reply.lost ? null : reply.body;
}

// A WebSocket on a new connection, with ask(text bytes) resolving the next message (null when it
// closes or nothing comes in time).
async function socket(port, key) {
  const ws = await load.openSocket(`ws://127.0.0.1:${port}/ws/${key}`);
  if (!ws) throw new Error('the service did not take the WebSocket');
  ws.ask = (bytes, ms = REQUEST_LIMIT_MS) => {
    const reply = load.nextMessage(ws, ms);
    ws.send(bytes, { binary: false });
    return reply;
  };
  return ws;
}

// Messages of the largest size over one WebSocket: "settxt" of a text that fills the message,
// under three names in turn. Resolves { ask(i), close() }.
async function wsSettxt(port, key = 'LARGE') {
  const ws = await socket(port, key);
  return {
    ask: (i) => ws.ask(filled(`act=tglobal-settxt&tfn=ws${i % 3}&d=`)),
    close: () => ws.terminate(),
  };
}

// The requests of the largest size, each a function of its index that resolves the reply text or
// null, on a new connection each: plain HTTP, or a WebSocket of its own for one message (for
// messages on one connection, see wsSettxt).
const kinds = {
  // "settxt" of a text that fills the body, under three names in turn.
  settxt: (port) => (i) => post(port, '/tglobal/settxt', filled(`tfn=big${i % 3}&d=`)),
  // "getmac" with a body of the largest size, which it does not read.
  getmac: (port) => (i) => post(port, '/tglobal/getmac', filled(`n=${i}&pad=`)),
  // A "settxt" message of the largest size.
  settxtMessage: (port) => async (i) => {
    const ws = await wsSettxt(port, `EACH${i}`);
    try {
      return await ws.ask(i);
    } finally {
      ws.close();
    }
  },
};

// Whether a reply (text or null) tells that the service did what was asked.
const answered = (reply) => reply !== null && /"STAT":1[,}]/.test(reply);

// Polls the resident memory every `everyMs` until it is at most `limitMiB` or `ms` have passed.
// Resolves { rss (the last reading), ms (when it was taken, from the start) }.
async function settle(pid, limitMiB, ms, everyMs = 250) {
  const t0 = Date.now();
  for (;;) {
    const rss = rssMiB(pid);
    const waited = Date.now() - t0;
    if (rss <= limitMiB || waited >= ms) return { rss, ms: waited };
    await sleep(everyMs);
  }
}

module.exports = {
  MB, LIMIT, sleep, rssMiB, peakMiB, resetPeak, filled, post, socket, kinds, wsSettxt, answered, settle,
};
