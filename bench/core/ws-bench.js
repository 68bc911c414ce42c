'use strict';
// WebSocket figures of the service core beside a minimal ws echo server, in one run:
//   node bench/core/ws-bench.js [path/to/OrvaneHarness]
// (default: build/release/bin/OrvaneHarness, then build/rel/bin/OrvaneHarness; build it with
// -DCMAKE_BUILD_TYPE=Release). Needs tests/e2e/node_modules (npm ci there). Starts both servers,
// then measures:
//   - round trip of "tglobal-gettxt" from one client: median and 99th percentile of 1,000 requests
//     (echo server: the same text echoed);
//   - requests per second with 50 concurrent clients, one request in flight each;
//   - receiving a 4 MB and an 8 MB reply (gettxt of a stored text; echo server: "get <n>");
//   - sending a 4 MB and an 8 MB message (settxt; echo server: a short acknowledgement).
// Targets: median round trip within 2 ms of the 5 ms pause every request makes; 4 MB either way
// in under 4 times the echo server's time; 8 MB in under 2.25 times the 4 MB time.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { createRequire } = require('node:module');

const root = path.join(__dirname, '..', '..');
const WebSocket = createRequire(path.join(root, 'tests', 'e2e', 'package.json'))('ws');

const MB = 1024 * 1024;
const RTT_REQUESTS = 1000;
const CLIENTS = 50;
const RPS_SECONDS = 5;
const LARGE_WARMUP = 2;
const LARGE_RUNS = 15;

function findHarness() {
  const candidates = [process.argv[2], path.join(root, 'build/release/bin/OrvaneHarness'), path.join(root, 'build/rel/bin/OrvaneHarness')];
  const found = candidates.find((p) => p && fs.existsSync(p));
  if (!found) throw new Error('OrvaneHarness not found; build a Release tree or pass its path');
  return found;
}

async function startProcess(cmd, args, options = {}) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'], ...options });
  let out = '';
  const port = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`${cmd} exited with ${code}`)));
  });
  child.stdout.resume();
  return { child, port };
}

async function connect(url) {
  const ws = new WebSocket(url, { maxPayload: 64 * MB, perMessageDeflate: false });
  await once(ws, 'open');
  ws.queue = [];
  ws.waiters = [];
  ws.on('message', (data) => {
    ws.queue.push(data);
    const w = ws.waiters.shift();
    if (w) w();
  });
  ws.next = () => new Promise((resolve) => {
    const take = () => resolve(ws.queue.shift());
    if (ws.queue.length) take(); else ws.waiters.push(take);
  });
  return ws;
}

const progress = (what) => process.stderr.write(`# ${what}\n`);
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const percentile = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]; };

async function roundTrips(url, message) {
  const ws = await connect(url);
  for (let i = 0; i < 20; i++) { ws.send(message); await ws.next(); }
  const times = [];
  for (let i = 0; i < RTT_REQUESTS; i++) {
    const t0 = process.hrtime.bigint();
    ws.send(message);
    await ws.next();
    times.push(ms(t0));
  }
  ws.close();
  return { median: median(times), p99: percentile(times, 99) };
}

async function requestsPerSecond(url, message) {
  const clients = await Promise.all(Array.from({ length: CLIENTS }, () => connect(url)));
  let count = 0;
  const end = Date.now() + RPS_SECONDS * 1000;
  const t0 = process.hrtime.bigint();
  await Promise.all(clients.map(async (ws) => {
    while (Date.now() < end) {
      ws.send(message);
      await ws.next();
      count++;
    }
  }));
  const seconds = ms(t0) / 1000;
  for (const ws of clients) ws.close();
  return count / seconds;
}

async function timeLarge(url, send, check) {
  const ws = await connect(url);
  const times = [];
  // The first transfers of a size also pay for the allocator and the JIT growing their pools.
  for (let i = 0; i < LARGE_WARMUP + LARGE_RUNS; i++) {
    const t0 = process.hrtime.bigint();
    ws.send(send);
    const reply = await ws.next();
    if (i >= LARGE_WARMUP) times.push(ms(t0));
    if (process.env.BENCH_VERBOSE) progress(`${ms(t0).toFixed(1)} ms`);
    check(reply);
  }
  ws.close();
  return median(times);
}

async function main() {
  const harness = findHarness();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-'));
  const program = path.join(folder, 'OrvaneHarness');
  fs.copyFileSync(harness, program);
  fs.chmodSync(program, 0o755);
  const svc = await startProcess(program, [], { env: { ...process.env, ORVANE_DRIVE_ROOT: folder, ORVANE_REGISTRY_DIR: folder } });
  const echo = await startProcess(process.execPath, [path.join(__dirname, 'echo-server.js')]);
  const ours = `ws://127.0.0.1:${svc.port}/ws/BENCH`;
  const theirs = `ws://127.0.0.1:${echo.port}/`;

  try {
    progress('storing texts');
    const small = 'act=tglobal-gettxt&tfn=bench-small';
    const setup = await connect(ours);
    setup.send('act=tglobal-settxt&tfn=bench-small&d=small');
    await setup.next();
    for (const n of [4, 8]) {
      setup.send(`act=tglobal-settxt&tfn=bench-${n}&d=` + 'y'.repeat(n * MB));
      await setup.next();
    }
    setup.close();

    const rows = [];
    progress('round trips');
    const rttOurs = await roundTrips(ours, small);
    const rttEcho = await roundTrips(theirs, small);
    rows.push(['round trip, median (ms)', rttOurs.median, rttEcho.median]);
    rows.push(['round trip, 99th percentile (ms)', rttOurs.p99, rttEcho.p99]);
    progress('requests per second');
    rows.push([`requests/s, ${CLIENTS} clients`, await requestsPerSecond(ours, small), await requestsPerSecond(theirs, small)]);

    const received = {};
    const sent = {};
    for (const n of [4, 8]) {
      progress(`${n} MB`);
      const expectLength = (min) => (reply) => { if (reply.length < min) throw new Error(`short reply: ${reply.length}`); };
      received[n] = [
        await timeLarge(ours, `act=tglobal-gettxt&tfn=bench-${n}`, expectLength(n * MB)),
        await timeLarge(theirs, `get ${n * MB}`, expectLength(n * MB)),
      ];
      const big = `act=tglobal-settxt&tfn=bench-up-${n}&d=` + 'z'.repeat(n * MB);
      sent[n] = [
        await timeLarge(ours, big, (r) => { if (!/"STAT":1/.test(r.toString())) throw new Error('settxt failed'); }),
        await timeLarge(theirs, big, (r) => { if (!r.toString().startsWith('ack')) throw new Error('no ack'); }),
      ];
      rows.push([`receive ${n} MB reply (ms)`, ...received[n]]);
      rows.push([`send ${n} MB message (ms)`, ...sent[n]]);
    }

    const fmt = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(2)).padStart(10);
    console.log(`${'figure'.padEnd(36)}${'Orvane'.padStart(10)}${'ws echo'.padStart(10)}`);
    for (const [name, a, b] of rows) console.log(`${name.padEnd(36)}${fmt(a)}${fmt(b)}`);

    const checks = [
      ['median round trip <= 7 ms (5 ms pause + 2)', rttOurs.median <= 7, `${rttOurs.median.toFixed(2)} ms`],
      ['receive 4 MB < 4x echo', received[4][0] < 4 * received[4][1], `${(received[4][0] / received[4][1]).toFixed(2)}x`],
      ['send 4 MB < 4x echo', sent[4][0] < 4 * sent[4][1], `${(sent[4][0] / sent[4][1]).toFixed(2)}x`],
      ['receive 8 MB < 2.25x receive 4 MB', received[8][0] < 2.25 * received[4][0], `${(received[8][0] / received[4][0]).toFixed(2)}x`],
      ['send 8 MB < 2.25x send 4 MB', sent[8][0] < 2.25 * sent[4][0], `${(sent[8][0] / sent[4][0]).toFixed(2)}x`],
    ];
    console.log('');
    for (const [name, ok, value] of checks) console.log(`${ok ? 'met   ' : 'MISSED'} ${name}: ${value}`);
  } finally {
    svc.child.kill('SIGTERM');
    echo.child.kill('SIGTERM');
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
