'use strict';
// The service program against runaway and hostile clients, in one run:
//   tests/support/isolated-net.sh node bench/core/hostile-bench.js [build folder] [section...]
// (default build folder: build/release; it needs bin/Orvane, bin/pty-relay and lib/libZorlin.so;
// build it with -DCMAKE_BUILD_TYPE=Release). Needs tests/e2e/node_modules (npm ci there).
// Sections (all by default):
//   noread  - one WebSocket sends 30 "gettxt" of a 16 MiB text and reads nothing for 10 s: the
//             service's resident memory, and a second client's round trip meanwhile;
//   amp     - one message of 16 MiB "&" characters: time to its reply, and a second client's
//             round trip sent meanwhile;
//   store   - "settxt" of 16 MiB texts under new names, 40 times: texts stored, bytes on disk;
//   device  - a device writing as fast as its pseudo-terminal takes for 10 s to a port opened over
//             a WebSocket: the service's peak memory, and the longest round trip of a second client;
//   names   - 20,000 "vexor-open" of distinct names that do not exist: memory before and after.
// Every loop is bounded in count and time; only the loopback address is used.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { once } = require('node:events');
const load = require('../../tests/e2e/lib/load');
const { rssMiB } = require('../../tests/e2e/lib/large');
const { maskedFrame } = require('../../tests/e2e/lib/raw');
const { startService, sleep, runSections } = require('../support/service');

const MB = 1024 * 1024;
// The largest text a message can carry: a message may hold 16 MiB, its parameter names included.
const TEXT = 16 * MB - 1024;

const now = () => Number(process.hrtime.bigint()) / 1e6;

// A WebSocket that answers request(text) with the next message (null after 30 s).
async function client(port, key) {
  const ws = await load.openSocket(`ws://127.0.0.1:${port}/ws/${key}`);
  if (!ws) throw new Error('not connected');
  ws.request = (text, ms = 30000) => {
    const reply = load.nextMessage(ws, ms);
    ws.send(text);
    return reply;
  };
  return ws;
}

// Round trips of a probe client every 100 ms while `busy` runs; the longest, or Infinity when
// one went unanswered for 30 s.
async function probeWhile(port, busy) {
  const probe = await client(port, 'PROBE');
  let longest = 0;
  let running = true;
  const loop = (async () => {
    while (running) {
      const t0 = now();
      const reply = await probe.request('act=tglobal-gettxt&tfn=probe');
      longest = Math.max(longest, reply === null ? Infinity : now() - t0);
      await sleep(100);
    }
  })();
  const result = await busy();
  running = false;
  await loop;
  probe.close();
  return { result, longest };
}

const sections = {
  async noread(build) {
    const svc = await startService(build);
    try {
      const setup = await client(svc.port, 'SETUP');
      await setup.request('act=tglobal-settxt&tfn=big&d=' + 'y'.repeat(TEXT));
      setup.close();
      const before = rssMiB(svc.child.pid);
      let peak = before;
      const { longest } = await probeWhile(svc.port, async () => {
        // A raw socket that never reads: the replies pile up on the service's side.
        const socket = net.connect(svc.port, '127.0.0.1');
        await once(socket, 'connect');
        socket.pause();
        socket.write('GET /ws/NOREAD HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n');
        for (let i = 0; i < 30; i++) socket.write(maskedFrame(0x1, 'act=tglobal-gettxt&tfn=big'));
        for (let t = 0; t < 100; t++) {
          await sleep(100);
          if (svc.child.exitCode !== null) break;
          peak = Math.max(peak, rssMiB(svc.child.pid));
        }
        socket.destroy();
      });
      console.log(`non-reading client, 30 x gettxt of 16 MiB: memory ${before.toFixed(0)} MiB before, ` +
        `${peak.toFixed(0)} MiB at most; a second client's longest round trip meanwhile ${longest.toFixed(0)} ms`);
    } finally {
      await svc.stop();
    }
  },

  async amp(build) {
    const svc = await startService(build);
    try {
      // The frame is made before the clock starts: what is timed is the service's part.
      const frame = maskedFrame(0x1, 'act=tglobal-gettxt&tfn=x&' + '&'.repeat(TEXT));
      const socket = net.connect(svc.port, '127.0.0.1');
      await once(socket, 'connect');
      socket.write('GET /ws/AMP HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n');
      await once(socket, 'data');
      const times = [];
      const { longest } = await probeWhile(svc.port, async () => {
        for (let i = 0; i < 3; i++) {
          const t0 = now();
          const reply = once(socket, 'data');
          socket.write(frame);
          await Promise.race([reply, sleep(60000)]);
          times.push(now() - t0);
        }
      });
      console.log(`16 MiB "&" message, three in a row: answered in ${times.map((t) => t.toFixed(0)).join(', ')} ms; ` +
        `a second client's longest round trip ${longest.toFixed(0)} ms`);
      socket.destroy();
    } finally {
      await svc.stop();
    }
  },

  async store(build) {
    const svc = await startService(build);
    try {
      const ws = await client(svc.port, 'STORE');
      const text = 'z'.repeat(TEXT);
      let stored = 0;
      const t0 = now();
      for (let i = 0; i < 40; i++) {
        const reply = await ws.request(`act=tglobal-settxt&tfn=fill${i}&d=${text}`, 60000);
        if (reply && JSON.parse(reply).STAT === 1) stored++;
      }
      const bytes = fs.readdirSync(svc.program)
        .filter((f) => f.startsWith('UTXT_N'))
        .reduce((a, f) => a + fs.statSync(path.join(svc.program, f)).size, 0);
      console.log(`store: 40 settxt of 16 MiB: ${stored} stored, ${(bytes / MB).toFixed(0)} MiB on disk, ` +
        `${((now() - t0) / 1000).toFixed(1)} s`);
      ws.close();
    } finally {
      await svc.stop();
    }
  },

  async device(build) {
    const relay = spawn(path.join(build, 'bin', 'pty-relay'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const [first] = await once(relay.stdout, 'data');
    const device = first.toString().split('\n')[0];
    relay.stdout.resume();
    const svc = await startService(build, { ORVANE_PORT_ALIASES: `COM3=${device}` });
    try {
      const page = await client(svc.port, 'DEVICE');
      let received = 0;
      page.on('message', (d) => { received += d.length; });
      const opened = await page.request('act=vexor-open&cn=COM3&s=115200,N,8,1&dt=hex&ReciveDelayTime=0');
      if (!opened || JSON.parse(opened).STAT !== 1) throw new Error('open failed: ' + opened);
      const before = rssMiB(svc.child.pid);
      let peak = before;
      let written = 0;
      const seconds = 10;
      const { longest } = await probeWhile(svc.port, async () => {
        const piece = Buffer.alloc(256 * 1024, 0x5a);
        const end = Date.now() + seconds * 1000;
        const sampler = setInterval(() => { peak = Math.max(peak, rssMiB(svc.child.pid)); }, 100);
        while (Date.now() < end) {
          const ok = relay.stdin.write(piece);
          written += piece.length;
          if (!ok) await Promise.race([once(relay.stdin, 'drain'), sleep(end - Date.now())]);
        }
        clearInterval(sampler);
      });
      console.log(`device writing for ${seconds} s: ${(written / MB / seconds).toFixed(0)} MB/s offered; memory ` +
        `${before.toFixed(0)} MiB before, ${peak.toFixed(0)} MiB at most; page got ${(received / MB).toFixed(0)} MB of events; ` +
        `a second client's longest round trip ${longest === Infinity ? 'unanswered for 30 s' : longest.toFixed(0) + ' ms'}`);
      page.terminate();
    } finally {
      relay.kill('SIGKILL');
      await svc.stop();
    }
  },

  async names(build) {
    const svc = await startService(build);
    try {
      const ws = await client(svc.port, 'NAMES');
      await ws.request('act=vexor-open&cn=warmup');
      const before = rssMiB(svc.child.pid);
      const t0 = now();
      for (let i = 0; i < 20000; i++) await ws.request(`act=vexor-open&cn=bogus${i}`);
      await sleep(500);
      const after = rssMiB(svc.child.pid);
      console.log(`20,000 failed opens of distinct names: memory ${before.toFixed(1)} MiB before, ` +
        `${after.toFixed(1)} MiB after (${(after - before).toFixed(1)} MiB more), ${((now() - t0) / 1000).toFixed(1)} s`);
      ws.close();
    } finally {
      await svc.stop();
    }
  },
};

runSections(sections);
