'use strict';
// Plug-in starts of a service that runs outside a service manager, in one run (as root):
//   node bench/core/plugin-starts.js [build folder] [calls]
// (default: build/release, then build/rel; 300 calls). The service's NOTIFY_SOCKET is a datagram
// socket that nobody reads, as when the program is started by hand the way the README shows, and
// it asks the machine's own loginctl for a session: with no logind to ask, every lookup fails, and
// a systemd tool that fails reports its error to NOTIFY_SOCKET when it inherits it. The calls are
// "uc-stat3" for the build's bin/uc_test_plugin, which answers at once, one after the other over
// a WebSocket; the program runs as the account orvane-prog (made when missing).
// Prints the reply times (median, 99th percentile, longest), the calls whose reply took longer
// than 1.5 s, and how many datagrams were left unread on the socket. Target: no reply takes more
// than about a second beyond the plug-in's answer (the bridge looks at its mailbox every 300 ms),
// and no datagram is left.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { once } = require('node:events');
const { createRequire } = require('node:module');

const root = path.join(__dirname, '..', '..');
const WebSocket = createRequire(path.join(root, 'tests', 'e2e', 'package.json'))('ws');
const { startService, findBuild } = require('../support/service');

const CALLS = Number(process.argv[3] || 300);
const SLOW_MS = 1500;
const PROGRAM_USER = 'orvane-prog';

// A datagram socket bound at `file` that nobody reads until its standard input ends; then it
// counts what was left on it and prints "unread N".
async function unreadSocket(file) {
  const code = [
    'import socket, sys',
    's = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)',
    's.bind(sys.argv[1])',
    'print("ready", flush=True)',
    'sys.stdin.read()',
    's.setblocking(False)',
    'n = 0',
    'while True:',
    '    try: s.recv(65536)',
    '    except BlockingIOError: break',
    '    n += 1',
    'print("unread", n, flush=True)',
  ].join('\n');
  const child = spawn('python3', ['-c', code, file], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  while (!out.includes('ready')) await once(child.stdout, 'data');
  return {
    async close() {
      child.stdin.end();
      await once(child, 'exit');
      return Number((/unread (\d+)/.exec(out) || [])[1]);
    },
  };
}

async function main() {
  if (!process.getuid || process.getuid() !== 0) throw new Error('needs root: programs run as another account');
  const build = findBuild();
  execFileSync(path.join(root, 'tests', 'support', 'test-user.sh'), [PROGRAM_USER]);
  const folder = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'orvane-notify-'));
  const notify = path.join(folder, 'notify');
  const manager = await unreadSocket(notify);
  const env = { NOTIFY_SOCKET: notify, ORVANE_PROGRAM_USER: PROGRAM_USER };
  delete process.env.ORVANE_LOGINCTL;
  const svc = await startService(build, env);
  // The program account must pass the folders down to the plug-in's own.
  fs.chmodSync(svc.tmp, 0o755);
  const plugin = path.join(svc.tmp, 'drive', 'DeduriVar', 'Probe');
  fs.mkdirSync(plugin, { recursive: true, mode: 0o755 });
  fs.copyFileSync(path.join(build, 'bin', 'uc_test_plugin'), path.join(plugin, 'probe'));
  fs.chmodSync(path.join(plugin, 'probe'), 0o755);

  const ws = new WebSocket(`ws://127.0.0.1:${svc.port}/ws/BENCH`);
  await once(ws, 'open');
  const times = [];
  const slow = [];
  try {
    for (let i = 0; i < CALLS; i++) {
      const t0 = process.hrtime.bigint();
      ws.send('act=uc-stat3&ctrln=Probe&rap=probe');
      const [data] = await once(ws, 'message');
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (data.toString() !== '{"act":"uc-stat3","STAT":3,"RSTAT":0}') throw new Error(`call ${i}: ${data}`);
      times.push(ms);
      if (ms > SLOW_MS) slow.push(`${i}: ${ms.toFixed(0)} ms`);
      if ((i + 1) % 50 === 0) console.log(`# ${i + 1} calls, ${slow.length} slower than ${SLOW_MS} ms`);
    }
  } finally {
    ws.close();
    await svc.stop();
    const unread = await manager.close();
    fs.rmSync(folder, { recursive: true, force: true });
    const sorted = [...times].sort((a, b) => a - b);
    const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] || 0;
    console.log(`${times.length} plug-in calls: median ${at(50).toFixed(0)} ms, 99th percentile ` +
      `${at(99).toFixed(0)} ms, longest ${(sorted[sorted.length - 1] || 0).toFixed(0)} ms`);
    console.log(`slower than ${SLOW_MS} ms: ${slow.length}${slow.length ? ` (${slow.slice(0, 5).join(', ')}, ...)` : ''}`);
    console.log(`datagrams left unread on NOTIFY_SOCKET: ${unread} (the service's own reports among them)`);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
