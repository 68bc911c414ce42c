'use strict';
// A change of desktop user with much left behind by the previous user, in one run (as root):
//   node bench/core/handover-bench.js [build folder]
// (default: build/release, then build/rel). The service runs as root with a logind stand-in
// (tests/support/fake-loginctl) naming the active graphical session, first of orvane-bench-a (A),
// then of orvane-bench-b (B); both accounts are made when missing. The plug-in is the build's
// bin/uc_test_plugin (a tree configured with BUILD_TESTING=ON) at DeduriVar/Probe/probe, which
// answers "uc-stat3" at once; the session names a display that no one serves, which the plug-in
// does not need. Every reply to a call includes the bridge's first look at its mailbox, 300 ms
// after the start.
// Three situations, each with a service of its own: (a) A leaves nothing; (b) A leaves 300,000
// files, 150,000 in the plug-in folder DeduriVar/Probe and 150,000 in the exchange folder
// Pavisto; (c) A leaves 200,000 folders, 100,000 side by side in DeduriVar/Probe, 80,000 side by
// side in Pavisto and a chain of 20,000 nested in VevuduTemp. In each: A's "uc-stat3" call first
// (the folders become A's), A's leftovers made by a process of A's, the desktop user switched to
// B, then B's first call over a WebSocket while another page sends "tglobal-getmac" every 10 ms
// over a connection of its own, then B's next 20 calls; meanwhile the service removes A's old
// folders in the background, until its work folders (DeduriVar/.orvane-handover and
// .orvane-handover) hold only their "records".
// The drive lies under /var/tmp (ORVANE_BENCH_TMP names another folder): a disk, as a user's
// drive is, and not the memory file system that tests/support/isolated-net.sh puts at /tmp.
// Prints per situation: how long A's leftovers took to make, B's first reply, the other page's
// longest wait during it, B's next calls (median, longest) with the other page's longest wait
// during them, and how long the removal of A's old folders took, from B's first call on and no
// shorter than its reply (marked * when it still ran after B's next calls).
// Targets: with A's leftovers, B's first call is answered within about 1 s, no other page waits
// longer than about 0.1 s for it, and B's next calls are as fast as in (a). The removal has no
// target: it only has to end, as a process of A's, off every request's way.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { once } = require('node:events');
const { createRequire } = require('node:module');

const root = path.join(__dirname, '..', '..');
const WebSocket = createRequire(path.join(root, 'tests', 'e2e', 'package.json'))('ws');
const { startService, sleep, findBuild } = require('../support/service');

const USERS = ['orvane-bench-a', 'orvane-bench-b'];
const DISPLAY = ':97';
const NEXT_CALLS = 20;
const TICK_MS = 10;
const CALL_LIMIT_MS = 15000; // a plug-in call's answer; the service itself gives up after about 9 s
const MAKE_LIMIT_MS = 5 * 60 * 1000; // making one situation's leftovers
const REMOVAL_LIMIT_MS = 5 * 60 * 1000; // waiting for the removal of A's old folders
const STAT3 = '{"act":"uc-stat3","STAT":3,"RSTAT":0}';
const CALL = 'act=uc-stat3&ctrln=Probe&rap=probe';

// What A leaves behind: `count` entries of `kind` in the folder `folder` of the drive.
const SITUATIONS = [
  { name: '(a) nothing left', leftovers: [] },
  {
    name: '(b) 300,000 files',
    leftovers: [
      { folder: 'DeduriVar/Probe', kind: 'files', count: 150000 },
      { folder: 'Pavisto', kind: 'files', count: 150000 },
    ],
  },
  {
    name: '(c) 200,000 folders',
    leftovers: [
      { folder: 'DeduriVar/Probe', kind: 'folders', count: 100000 },
      { folder: 'Pavisto', kind: 'folders', count: 80000 },
      { folder: 'VevuduTemp', kind: 'chain', count: 20000 },
    ],
  },
];

// Made by a process of the account: files or folders side by side, or folders one in the other.
const MAKER = [
  'import os, sys',
  'kind, count, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]',
  'fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)',
  'for i in range(count):',
  '    if kind == "files":',
  '        os.close(os.open("f%d" % i, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600, dir_fd=fd))',
  '    elif kind == "folders":',
  '        os.mkdir("d%d" % i, 0o700, dir_fd=fd)',
  '    else:',
  '        os.mkdir("d", 0o700, dir_fd=fd)',
  '        sub = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)',
  '        os.close(fd)',
  '        fd = sub',
].join('\n');

function account(name) {
  const [uid, gid] = execFileSync(path.join(root, 'tests', 'support', 'test-user.sh'), [name])
    .toString().trim().split(' ').map(Number);
  return { name, uid, gid };
}

// The logind stand-in's answers: one active x11 session, whose account `activate` changes.
function sessions(folder) {
  let count = 0;
  return {
    env: { ORVANE_LOGINCTL: path.join(root, 'tests', 'support', 'fake-loginctl'), FAKE_LOGINCTL_DIR: folder },
    activate(user) {
      const id = `c${++count}`;
      fs.writeFileSync(path.join(folder, `session-${id}`),
        `Name=${user.name}\nUser=${user.uid}\nType=x11\nActive=yes\nDisplay=${DISPLAY}\n`);
      fs.writeFileSync(path.join(folder, 'list.new'), `${id} ${user.uid} ${user.name} seat0 tty7\n`);
      fs.renameSync(path.join(folder, 'list.new'), path.join(folder, 'list'));
    },
  };
}

async function open(port, page) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/${page}`);
  await once(ws, 'open');
  return ws;
}

// Sends `text` and waits for the reply: { text, ms }.
async function ask(ws, text) {
  const t0 = process.hrtime.bigint();
  ws.send(text);
  const [data] = await once(ws, 'message', { signal: AbortSignal.timeout(CALL_LIMIT_MS) }).catch((e) => {
    throw e.name === 'AbortError' ? new Error(`no reply to ${text} within ${CALL_LIMIT_MS} ms`) : e;
  });
  return { text: data.toString(), ms: Number(process.hrtime.bigint() - t0) / 1e6 };
}

// Another page that asks "tglobal-getmac" every TICK_MS over its own connection, one request at a
// time, and keeps each request's send and reply times (ms on the performance clock).
function ticker(ws) {
  const samples = [];
  let running = true;
  let failure = null;
  const done = (async () => {
    const deadline = performance.now() + REMOVAL_LIMIT_MS + 4 * CALL_LIMIT_MS;
    while (running && performance.now() < deadline && samples.length < 1e6) {
      const start = performance.now();
      const reply = await ask(ws, 'act=tglobal-getmac');
      if (!reply.text.startsWith('{"act":"tglobal-getmac","STAT":1')) throw new Error(`tglobal-getmac: ${reply.text}`);
      samples.push({ start, end: start + reply.ms });
      await sleep(Math.max(0, start + TICK_MS - performance.now()));
    }
  })().catch((e) => { failure = e; }).finally(() => { running = false; });
  return {
    // The longest wait among the requests that were waiting at some time in [from, to], once the
    // one waiting at `to` has its reply.
    async longestDuring(from, to) {
      while (running && !(samples.length && samples[samples.length - 1].end >= to)) await sleep(TICK_MS);
      if (failure) throw failure;
      const during = samples.filter((s) => s.end >= from && s.start <= to);
      return during.reduce((longest, s) => Math.max(longest, s.end - s.start), 0);
    },
    async stop() {
      running = false;
      await done;
      if (failure) throw failure;
    },
  };
}

function runAs(user, args, limitMs) {
  const child = spawn('setpriv', [`--reuid=${user.uid}`, `--regid=${user.gid}`, '--clear-groups', ...args],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
  return once(child, 'exit').then(([code, signal]) => {
    clearTimeout(timer);
    if (code !== 0) throw new Error(`${args.join(' ')} as ${user.name}: ${signal || code}`);
  });
}

// True once both work folders hold nothing but what the service remembers. Looked at off the
// event loop: a look waits while the removal takes an old folder out of a work folder, and the
// other page's times must not count that wait.
async function removalDone(drive) {
  const clean = await Promise.all(['DeduriVar/.orvane-handover', '.orvane-handover'].map((work) =>
    fs.promises.readdir(path.join(drive, work)).then(
      (names) => names.every((name) => name === 'records'),
      () => true))); // none made yet
  return clean.every(Boolean);
}

// From `from` until the removal has ended: the first look after `replied` (B's first reply, which
// hands the folders over) that finds the work folders clean. Null past the limit.
async function waitForRemoval(drive, from, replied) {
  let answered = false;
  replied.then(() => { answered = true; }, () => { answered = true; });
  const deadline = from + REMOVAL_LIMIT_MS;
  while (!answered || !(await removalDone(drive))) {
    if (performance.now() > deadline) return null;
    await sleep(20);
  }
  return performance.now() - from;
}

function stats(times) {
  const sorted = [...times].sort((x, y) => x - y);
  return { median: sorted[Math.floor(sorted.length / 2)], longest: sorted[sorted.length - 1] };
}

async function situation(build, { name, leftovers }, [a, b]) {
  const answers = fs.mkdtempSync(path.join(process.env.TMPDIR, 'orvane-loginctl-'));
  const logind = sessions(answers);
  logind.activate(a);
  const svc = await startService(build, logind.env);
  const result = { name, wrong: [] };
  const sockets = [];
  try {
    // The folders must lead down to the plug-in's for its users.
    fs.chmodSync(svc.tmp, 0o755);
    const drive = path.join(svc.tmp, 'drive');
    const plugin = path.join(drive, 'DeduriVar', 'Probe');
    fs.mkdirSync(plugin, { recursive: true, mode: 0o755 });
    fs.copyFileSync(path.join(build, 'bin', 'uc_test_plugin'), path.join(plugin, 'probe'));
    fs.chmodSync(path.join(plugin, 'probe'), 0o755);
    const caller = await open(svc.port, 'BENCH');
    const page = await open(svc.port, 'OTHER');
    sockets.push(caller, page);

    const first = await ask(caller, CALL);
    if (first.text !== STAT3) throw new Error(`A's call: ${first.text}`);
    result.aFirst = first.ms;
    for (const folder of ['Pavisto', 'VevuduTemp']) {
      const uid = fs.statSync(path.join(drive, folder)).uid;
      if (uid !== a.uid) throw new Error(`${folder} is not A's after A's call (uid ${uid})`);
    }
    // The first hand-over's own removals end before A's leftovers are made.
    if ((await waitForRemoval(drive, performance.now(), Promise.resolve())) === null) {
      throw new Error('the first removal did not end');
    }

    const made = performance.now();
    await Promise.all(leftovers.map(({ folder, kind, count }) =>
      runAs(a, ['/usr/bin/python3', '-c', MAKER, kind, String(count), path.join(drive, folder)], MAKE_LIMIT_MS)));
    result.makeS = (performance.now() - made) / 1000;
    result.left = leftovers.reduce((n, l) => n + l.count, 0);
    const inodes = Object.fromEntries(['Pavisto', 'VevuduTemp', 'DeduriVar/Probe']
      .map((f) => [f, fs.statSync(path.join(drive, f)).ino]));

    logind.activate(b);
    const other = ticker(page);
    const from = performance.now();
    const asked = ask(caller, CALL);
    const removal = waitForRemoval(drive, from, asked);
    const bFirst = await asked;
    const to = performance.now();
    if (bFirst.text !== STAT3) result.wrong.push(`first: ${bFirst.text}`);
    result.bFirst = bFirst.ms;
    result.waitFirst = await other.longestDuring(from, to);
    for (const [folder, ino] of Object.entries(inodes)) {
      if (fs.statSync(path.join(drive, folder)).ino === ino) result.wrong.push(`${folder} was not replaced`);
    }
    if (fs.statSync(path.join(drive, 'Pavisto')).uid !== b.uid) result.wrong.push('Pavisto is not B\'s');

    const next = [];
    const nextFrom = performance.now();
    for (let i = 0; i < NEXT_CALLS; i++) {
      const reply = await ask(caller, CALL);
      if (reply.text !== STAT3) result.wrong.push(`call ${i + 2}: ${reply.text}`);
      next.push(reply.ms);
    }
    const nextTo = performance.now();
    result.next = stats(next);
    result.waitNext = await other.longestDuring(nextFrom, nextTo);
    result.removedDuringNext = await removalDone(drive);
    await other.stop();
    const removalMs = await removal;
    result.removalS = removalMs === null ? null : removalMs / 1000;
  } finally {
    for (const ws of sockets) ws.close();
    try {
      await svc.stop();
    } catch {
      // a chain too deep for a removal by whole paths: rm below takes it one folder at a time
    }
    execFileSync('rm', ['-rf', '--one-file-system', svc.tmp, answers]);
  }
  return result;
}

function print(results) {
  const ms = (v) => (v === undefined ? '-' : v.toFixed(0));
  const rows = [['situation', 'left', 'made in s', 'A first ms', 'B first ms', 'other page max ms',
    `next ${NEXT_CALLS}: median / max ms`, 'other page max ms', 'removal s']];
  for (const r of results) {
    rows.push([r.name, String(r.left), r.makeS.toFixed(1), ms(r.aFirst), ms(r.bFirst), ms(r.waitFirst),
      `${ms(r.next.median)} / ${ms(r.next.longest)}`, ms(r.waitNext),
      r.removalS === null ? `> ${REMOVAL_LIMIT_MS / 1000}` : `${r.removalS.toFixed(1)}${r.removedDuringNext ? '' : '*'}`]);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => row[i].length)));
  for (const row of rows) console.log(row.map((cell, i) => cell.padEnd(widths[i])).join('  '));
  console.log(`* the removal still ran during B's next ${NEXT_CALLS} calls`);
  for (const r of results) for (const w of r.wrong) console.log(`${r.name}: ${w}`);
}

async function main() {
  if (!process.getuid || process.getuid() !== 0) throw new Error('needs root: the calls run as the desktop users');
  const build = findBuild();
  process.env.TMPDIR = process.env.ORVANE_BENCH_TMP || '/var/tmp';
  delete process.env.ORVANE_PROGRAM_USER;
  const users = USERS.map(account);
  const results = [];
  for (const s of SITUATIONS) {
    const r = await situation(build, s, users);
    console.log(`# ${r.name}: B's first call ${r.bFirst.toFixed(0)} ms, removal ` +
      `${r.removalS === null ? 'not done' : `${r.removalS.toFixed(1)} s`}`);
    results.push(r);
  }
  print(results);
}

main().catch((e) => { console.error(e); process.exit(1); });
