'use strict';
// A raw TCP client for what ordinary clients do not do: bytes in pieces, masked frames by hand.
const net = require('node:net');
const crypto = require('node:crypto');

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const state = { socket, data: Buffer.alloc(0), closed: false, waiters: [] };
    const wake = () => { for (const w of state.waiters.splice(0)) w(); };
    socket.on('data', (d) => { state.data = Buffer.concat([state.data, d]); wake(); });
    socket.on('close', () => { state.closed = true; wake(); });
    socket.on('error', () => {});
    socket.once('connect', () => resolve(state));
    socket.once('error', reject);
  });
}

// Resolves once pred(state) holds; rejects after ms.
function until(state, pred, ms = 5000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out')), ms);
    const check = () => {
      if (pred(state)) { clearTimeout(timer); resolve(); } else state.waiters.push(check);
    };
    check();
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function maskedFrame(opcode, payload, fin = true) {
  payload = Buffer.from(payload);
  const key = crypto.randomBytes(4);
  let head;
  if (payload.length <= 125) head = Buffer.from([(fin ? 0x80 : 0) | opcode, 0x80 | payload.length]);
  else if (payload.length <= 65535) {
    head = Buffer.alloc(4);
    head[0] = (fin ? 0x80 : 0) | opcode; head[1] = 0x80 | 126; head.writeUInt16BE(payload.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = (fin ? 0x80 : 0) | opcode; head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  const body = Buffer.from(payload);
  for (let i = 0; i < body.length; i++) body[i] ^= key[i % 4];
  return Buffer.concat([head, key, body]);
}

// Unmasked frames the service wrote, from the front of buf: [{ fin, opcode, payload }], rest.
function parseFrames(buf) {
  const frames = [];
  let off = 0;
  for (;;) {
    if (buf.length - off < 2) break;
    let len = buf[off + 1] & 0x7f;
    let head = 2;
    if (len === 126) { if (buf.length - off < 4) break; len = buf.readUInt16BE(off + 2); head = 4; }
    else if (len === 127) { if (buf.length - off < 10) break; len = Number(buf.readBigUInt64BE(off + 2)); head = 10; }
    if (buf.length - off < head + len) break;
    frames.push({ fin: !!(buf[off] & 0x80), opcode: buf[off] & 0x0f, payload: buf.subarray(off + head, off + head + len) });
    off += head + len;
  }
  return { frames, rest: buf.subarray(off) };
}

module.exports = { connect, until, sleep, maskedFrame, parseFrames };
