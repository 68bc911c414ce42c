'use strict';
// The service core under concurrent clients, in one run:
//   tests/support/isolated-net.sh node bench/core/load-bench.js [path/to/OrvaneHarness]
// (default: build/release/bin/OrvaneHarness; build it with -DCMAKE_BUILD_TYPE=Release). Needs
// tests/e2e/node_modules (npm ci there). Measures, on loopback:
//   - 40 clients, each sending 100 plain HTTP requests one after another on new connections
//     ("/tglobal/gettxt?tfn=a&callback=cN"): replies lost, median, 99th percentile and longest;
//   - the same over 40 WebSockets, one message in flight each;
//   - 200 WebSocket handshakes at once: upgraded, refused, and upgraded but never answered.
// Targets: none lost, 99th percentile under 100 ms, none over 1 s; no client dropped after its
// upgrade.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const load = require('../../tests/e2e/lib/load');

const root = path.join(__dirname, '..', '..');
const CLIENTS = 40;
const REQUESTS = 100;
const HANDSHAKES = 200;

function findHarness() {
  const candidates = [process.argv[2], path.join(root, 'build/release/bin/OrvaneHarness')];
  const found = candidates.find((p) => p && fs.existsSync(p));
  if (!found) throw new Error('OrvaneHarness not found; build a Release tree or pass its path');
  return found;
}

async function startHarness(harness) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-load-bench-'));
  const program = path.join(folder, 'OrvaneHarness');
  fs.copyFileSync(harness, program);
  fs.chmodSync(program, 0o755);
  const child = spawn(program, [], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, ORVANE_DRIVE_ROOT: folder, ORVANE_REGISTRY_DIR: folder },
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`harness exited with ${code}`)));
  });
  return { child, port, folder };
}

const gettxt = (c) => `act=tglobal-gettxt&tfn=a&callback=c${c}`;

async function main() {
  const svc = await startHarness(findHarness());
  try {
    const rows = [];
    const report = (name, r) => {
      rows.push([name, r]);
      console.log(`${name}: ${r.answered} answered, ${r.lost.length} lost; median ${r.median.toFixed(1)} ms, ` +
        `99th percentile ${r.p99.toFixed(1)} ms, longest ${r.max.toFixed(1)} ms`);
    };
    process.stderr.write('# plain HTTP\n');
    report(`${CLIENTS} x ${REQUESTS} plain HTTP`, await load.httpLoad(svc.port, {
      clients: CLIENTS,
      requests: REQUESTS,
      target: (c) => `/tglobal/gettxt?tfn=a&callback=c${c}`,
      check: (body, c) => body.startsWith(`c${c}({"act":"tglobal-gettxt","STAT":1,`) && body.endsWith('})'),
    }));
    process.stderr.write('# WebSocket\n');
    report(`${CLIENTS} x ${REQUESTS} WebSocket`, await load.wsLoad(svc.port, {
      clients: CLIENTS,
      requests: REQUESTS,
      message: (c, k) => `act=tglobal-gettxt-${c}x${k}&tfn=a`,
      check: (reply, c, k) => reply.startsWith(`{"act":"tglobal-gettxt-${c}x${k}","STAT":1,`),
    }));
    process.stderr.write('# handshakes\n');
    const burst = await load.handshakeBurst(svc.port, {
      count: HANDSHAKES,
      message: (c) => gettxt(c),
      check: (reply) => reply.startsWith('{"act":"tglobal-gettxt","STAT":1,'),
    });
    console.log(`${HANDSHAKES} handshakes at once: ${burst.upgraded} upgraded (${burst.answered} answered, ` +
      `${burst.droppedAfterUpgrade} dropped after the upgrade), ${burst.refused} refused`);

    console.log('');
    for (const [name, r] of rows) {
      const ok = r.lost.length === 0 && r.p99 < 100 && r.max <= 1000;
      console.log(`${ok ? 'met   ' : 'MISSED'} ${name}: none lost, 99th < 100 ms, none over 1 s`);
    }
    console.log(`${burst.droppedAfterUpgrade === 0 ? 'met   ' : 'MISSED'} handshakes: none dropped after its upgrade`);
  } finally {
    svc.child.kill('SIGTERM');
    fs.rmSync(svc.folder, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
