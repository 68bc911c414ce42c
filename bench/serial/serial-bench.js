'use strict';
// Serial figures of the running service, from the device's side of a pseudo-terminal to a
// WebSocket page, beside a plain read loop on a pseudo-terminal, in one run:
//   node bench/serial/serial-bench.js [build folder]
// (default: build/release, then build/rel; build it with -DCMAKE_BUILD_TYPE=Release). Uses the
// folder's bin/Orvane (started as the service manager starts it), bin/pty-relay, bin/pty-read-loop
// and lib/libZorlin.so, and the ws package of tests/e2e (npm ci there). Measures:
//   - latency from one byte written at the device to its event at the page: median and 99th
//     percentile of 500 bytes, port opened with "rto" 10 ms, receive delay 0, data type "hex";
//   - sustained throughput of 16 MB from the device to the page in the data type "hex" (the data
//     crosses as hex text twice: in the control's events and in the page's JSON), beside
//     pty-read-loop moving the same amount just before and just after; five rounds, the median
//     ratio counts.
// Targets: the 99th percentile within 15 ms of the read interval time-out; throughput at least a
// quarter of the plain loop's.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { once } = require('node:events');
const { createRequire } = require('node:module');

const root = path.join(__dirname, '..', '..');
const WebSocket = createRequire(path.join(root, 'tests', 'e2e', 'package.json'))('ws');
const { startService } = require('../support/service');

const LATENCY_SAMPLES = 500;
const RTO_MS = 10;
const THROUGHPUT_MB = 16;
const ROUNDS = 5;
const MB = 1024 * 1024;

function findBuild() {
  const candidates = [process.argv[2], path.join(root, 'build/release'), path.join(root, 'build/rel')];
  const found = candidates.find((p) => p && fs.existsSync(path.join(p, 'bin', 'Orvane')));
  if (!found) throw new Error('no build folder with bin/Orvane; build a Release tree or pass its folder');
  return found;
}

async function startRelay(bin) {
  const child = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [first] = await once(child.stdout, 'data');
  return { child, device: first.toString().split('\n')[0] };
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function main() {
  const build = findBuild();
  const relay = await startRelay(path.join(build, 'bin', 'pty-relay'));
  const svc = await startService(build, { ORVANE_PORT_ALIASES: `COM3=${relay.device}` });
  const ws = new WebSocket(`ws://127.0.0.1:${svc.port}/ws/BENCH`);
  await once(ws, 'open');
  let onMessage = () => {};
  ws.on('message', (d) => onMessage(d));
  const request = (params) => new Promise((resolve) => {
    onMessage = (d) => {
      const m = JSON.parse(d.toString());
      if (m.act === params.act) resolve(m);
    };
    ws.send(new URLSearchParams(params).toString());
  });

  const opened = await request({ act: 'vexor-open', cn: 'COM3', s: '115200,N,8,1', dt: 'hex', rto: RTO_MS, ReciveDelayTime: 0 });
  if (opened.STAT !== 1) throw new Error('open failed: ' + JSON.stringify(opened));

  // Latency: one byte at a time, each after the previous event came.
  const samples = [];
  for (let i = 0; i < LATENCY_SAMPLES; ++i) {
    const arrived = new Promise((resolve) => { onMessage = () => resolve(process.hrtime.bigint()); });
    const t0 = process.hrtime.bigint();
    relay.child.stdin.write(Buffer.from([i & 0xff]));
    const t1 = await arrived;
    samples.push(Number(t1 - t0) / 1e6);
    await new Promise((r) => setTimeout(r, 5));
  }
  samples.sort((a, b) => a - b);

  // Throughput: the device sends THROUGHPUT_MB as fast as the pseudo-terminal takes it. Each
  // round runs the plain loop just before and just after the service, so that both see the same
  // load on the machine; the ratio of a round is the service's rate over the mean of its two.
  const total = THROUGHPUT_MB * MB;
  const piece = Buffer.alloc(64 * 1024, 0x5a);
  const plainLoop = () =>
    JSON.parse(execFileSync(path.join(build, 'bin', 'pty-read-loop'), [String(THROUGHPUT_MB)]).toString()).mbPerSecond;
  const rounds = [];
  for (let round = 0; round < ROUNDS; ++round) {
    const before = plainLoop();
    let got = 0;
    const done = new Promise((resolve) => {
      onMessage = (d) => {
        // The event's JSON holds the bytes as hex text: two characters per byte.
        const text = d.toString();
        const at = text.indexOf('"data":"') + 8;
        got += (text.indexOf('"', at) - at) / 2;
        if (got >= total) resolve();
      };
    });
    const start = process.hrtime.bigint();
    for (let sent = 0; sent < total; sent += piece.length) {
      if (!relay.child.stdin.write(piece)) await once(relay.child.stdin, 'drain');
    }
    await done;
    const service = total / (Number(process.hrtime.bigint() - start) / 1e9) / MB;
    const plain = (before + plainLoop()) / 2;
    rounds.push({ service, plain, ratio: service / plain });
  }
  rounds.sort((x, y) => x.ratio - y.ratio);

  ws.close();
  await svc.stop();
  relay.child.stdin.end();

  const median = percentile(samples, 50);
  const p99 = percentile(samples, 99);
  console.log(`latency, device byte to page event (rto ${RTO_MS} ms, delay 0, ${LATENCY_SAMPLES} bytes):`);
  console.log(`  median ${median.toFixed(2)} ms, 99th percentile ${p99.toFixed(2)} ms, max ${samples[samples.length - 1].toFixed(2)} ms` +
    `  (target: 99th <= ${RTO_MS + 15} ms: ${p99 <= RTO_MS + 15 ? 'met' : 'NOT met'})`);
  const mid = rounds[Math.floor(rounds.length / 2)];
  console.log(`throughput, ${THROUGHPUT_MB} MB device to page as "hex", ${ROUNDS} rounds (service MB/s / plain loop MB/s):`);
  console.log('  ' + rounds.map((r) => `${r.service.toFixed(1)}/${r.plain.toFixed(1)}`).join(', '));
  console.log(`  median round: service ${mid.service.toFixed(2)} MB/s, plain pty read loop ${mid.plain.toFixed(2)} MB/s,` +
    ` ratio ${mid.ratio.toFixed(3)}  (target: >= 0.25: ${mid.ratio >= 0.25 ? 'met' : 'NOT met'})`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
