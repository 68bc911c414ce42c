'use strict';
// Starts the service for one test file the way the service manager starts it: the program Orvane
// with NOTIFY_SOCKET set (so it runs as the service), stopped with SIGTERM. The program is copied
// into a fresh folder of its own (the text store lives in the program folder); the drive root and
// the registry point at temporary folders. Nothing listens on the notify socket: the program's
// notifications are not what these tests look at. The service is ready once its port accepts.
// Its journal (standard error) passes on to the test's and is kept as `journal` (lib/wait.js
// lines): `journal.seen`, `journal.waitFor(pattern)`.
//
// Options: `env` adds to the service's environment (a desktop's serviceEnv, say); `programs` maps
// paths under the program folder to built files copied there (`{'Vevudu/VevuduMain': bin}`);
// `driveFiles` does the same under the drive root (`{'DeduriVar/Kestimo/Kestimo.exe': bin}`);
// `held` names ports of the service's list that the test keeps busy with something else, where
// the service is not looked for; `withoutLocale` starts it without LANG, LANGUAGE and LC_*,
// whatever the test's own environment holds, as systemd starts a service on a system without a
// configured locale (its programs then get none either).
// Everything copied is root's and readable by all, so programs started as a desktop user reach
// them wherever the build tree lies. Run as root, the service starts its programs without a
// desktop session as the unprivileged test account `orvane-prog` (ORVANE_PROGRAM_USER), never as
// root. The service sees nothing of this machine's sessions, accounts or installed service: no
// graphical session is active unless `env` brings a desktop's (the logind stand-in answers with
// none), and the service's settings of this test's own environment (a shell's, say, that read an
// installed service's settings) are not passed on.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { once } = require('node:events');
const { testUser } = require('./desktop');
const { lines, SLOW_MS } = require('./wait');

const PORTS = [9132, 8332, 7566, 9666];
const PROGRAM_USER = 'orvane-prog';
const SUPPORT = path.join(__dirname, '..', '..', 'support');
// The service's settings, as the README's table names them.
const SETTINGS = ['ORVANE_ANSI_CODEPAGE', 'ORVANE_DRIVE_ROOT', 'ORVANE_REGISTRY_DIR', 'ORVANE_PORT_ALIASES',
  'ORVANE_SYSFS_ROOT', 'ORVANE_UNIT_DIR', 'ORVANE_SYSTEM_ROOT', 'ORVANE_LOGINCTL', 'ORVANE_PROGRAM_USER',
  'ORVANE_CARDREADER_LIB', 'ORVANE_CARDREADER_FIXTURE', 'ORVANE_VIRTUAL_CAMERAS'];

// This process's environment without the service's settings.
function withoutSettings(env) {
  return Object.fromEntries(Object.entries(env).filter(([k]) => !SETTINGS.includes(k)));
}

// The account programs run as without a desktop session, created when missing (needs root).
function programUserEnv() {
  if (!process.getuid || process.getuid() !== 0) return {};
  testUser(PROGRAM_USER);
  return { ORVANE_PROGRAM_USER: PROGRAM_USER };
}

function accepts(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

function place(folder, files) {
  for (const [relative, from] of Object.entries(files || {})) {
    if (!from) throw new Error(`no built file for ${relative} (run the tests through ctest)`);
    const to = path.join(folder, relative);
    for (let d = path.dirname(to); d.startsWith(folder) && d !== folder; d = path.dirname(d)) {
      if (!fs.existsSync(d)) fs.mkdirSync(d, { recursive: true, mode: 0o755 });
    }
    fs.copyFileSync(from, to);
    fs.chmodSync(to, 0o755);
  }
}

// The process ids of the running processes started as the program file `file` (their first
// argument, as the service starts its programs), as the process folder `proc` shows them.
function programPids(file, proc = '/proc') {
  const pids = [];
  for (const entry of fs.readdirSync(proc)) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv0 = fs.readFileSync(`${proc}/${entry}/cmdline`, 'latin1').split('\0')[0];
      if (argv0 === file) pids.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return pids;
}

// Holds the first process that opens the file or folder `file` as the effective user `uid` (and is
// a child of process `parent`, where given) where it opens it, until release(): a short-lived
// process (the removal of a user's old folder, say) stays there for the test to look at
// (tools/hold-open.cpp, a fanotify permission event; needs root). With `name`, `file` is a folder
// and the open held is that of its entry `name`, which may not exist yet (a program's next page).
// The mark is set once this resolves; held() then gives the held process's id, once there is one.
// `tool` and `spawnTool` run the tool elsewhere (a container's copy of it through box.spawn, say),
// whose process ids it then gives.
async function holdOpen(file, { uid, parent = 0, name, tool = process.env.ORVANE_HOLD_OPEN, spawnTool = spawn } = {}) {
  if (!tool) throw new Error('ORVANE_HOLD_OPEN is not set (run the tests through ctest)');
  const args = [file, String(uid), String(parent), ...(name ? [name] : [])];
  const child = spawnTool(tool, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  // Once it has ended and all it said is read.
  const exited = once(child, 'close');
  const said = [];
  let heard = () => {};
  readline.createInterface({ input: child.stdout }).on('line', (l) => { said.push(l); heard(); });
  // The first line of the tool's that matches `pattern`, once it is there; a failure once the tool
  // has ended without one.
  const line = (pattern, what, ms) => new Promise((resolve, reject) => {
    let ended = false;
    const timer = setTimeout(() => { ended = true; look(); }, ms);
    const look = () => {
      const found = said.find((l) => pattern.test(l));
      if (found === undefined && !ended) return;
      clearTimeout(timer);
      heard = () => {};
      if (found !== undefined) resolve(found);
      else reject(new Error(`no ${what}: hold-open said ${JSON.stringify(said)}`));
    };
    heard = look;
    exited.then(() => { ended = true; look(); });
    look();
  });
  // Its start may be slow on a busy machine; it only sets a mark.
  await line(/^watching$/, `mark on ${file}`, SLOW_MS);
  let released = null;
  return {
    // The held process's id, once a process opened `file` (at most `ms`): that the process comes
    // is part of what the test looks at.
    held: async (ms = SLOW_MS) => Number((await line(/^held \d+$/, `open of ${file} held`, ms)).split(' ')[1]),
    // Lets the held open go on, and waits for the tool's end.
    release() {
      if (!released) {
        child.stdin.end();
        released = exited;
      }
      return released;
    },
  };
}

// The environment without the variables that name a locale.
function withoutLocaleVariables(env) {
  return Object.fromEntries(Object.entries(env).filter(([k]) => k !== 'LANG' && k !== 'LANGUAGE' && !k.startsWith('LC_')));
}

async function startService({ env = {}, programs = {}, driveFiles = {}, held = [], withoutLocale = false } = {}) {
  const bin = process.env.ORVANE_SERVICE_BIN;
  if (!bin) throw new Error('ORVANE_SERVICE_BIN is not set (run the tests through ctest)');
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-e2e-'));
  const programFolder = path.join(root, 'program');
  const drive = path.join(root, 'drive');
  fs.chmodSync(root, 0o755);
  for (const dir of [programFolder, drive, path.join(root, 'registry')]) fs.mkdirSync(dir, { mode: 0o755 });
  const program = path.join(programFolder, path.basename(bin));
  fs.copyFileSync(bin, program);
  fs.chmodSync(program, 0o755);
  place(programFolder, programs);
  place(drive, driveFiles);

  const child = spawn(program, [], {
    env: {
      ...withoutSettings(withoutLocale ? withoutLocaleVariables(process.env) : process.env),
      NOTIFY_SOCKET: path.join(root, 'notify'),
      ORVANE_DRIVE_ROOT: drive,
      ORVANE_REGISTRY_DIR: path.join(root, 'registry'),
      ORVANE_LOGINCTL: path.join(SUPPORT, 'fake-loginctl'),
      FAKE_LOGINCTL_DIR: path.join(SUPPORT, 'logind-none'),
      ...programUserEnv(),
      ...env,
    },
    stdio: ['ignore', 'inherit', 'pipe'],
  });
  child.stderr.pipe(process.stderr);
  const journal = lines(child.stderr);
  let exited = null;
  child.on('exit', (code, signal) => { exited = signal || code; });

  let port = null;
  const deadline = Date.now() + SLOW_MS;
  while (port === null) {
    if (exited !== null) throw new Error(`service ended at start: ${exited}`);
    if (Date.now() > deadline) throw new Error('service did not listen');
    for (const p of PORTS) {
      if (!held.includes(p) && await accepts(p)) { port = p; break; }
    }
    if (port === null) await new Promise((r) => setTimeout(r, 50));
  }

  return {
    port,
    programFolder,
    drive,
    child,
    journal,
    // The running processes of the program at `relative` under the program folder.
    programPids: (relative) => programPids(path.join(programFolder, relative)),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// The text the service answers a plain HTTP GET of `target` (a path with its query) with.
function getText(port, target) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve(body));
    }).on('error', reject);
  });
}

// The access ACL of a folder as getfacl shows it, one entry a line ("user::rwx", "user:name:rwx", ...).
function aclOf(folder) {
  return require('node:child_process').execFileSync('getfacl', ['--omit-header', '--absolute-names', folder])
    .toString().split('\n').filter(Boolean);
}

// Checks that a folder has the form of one handed to the user named `user`: root's, with the
// sticky bit, letting in root and that user alone, with no default ACL.
function assertHandedTo(folder, user) {
  const st = fs.statSync(folder);
  assert.equal(st.uid, 0, `${folder} owner`);
  assert.equal(st.mode & 0o7777, 0o1770, `${folder} mode ${(st.mode & 0o7777).toString(8)}`);
  assert.deepEqual(aclOf(folder), ['user::rwx', `user:${user}:rwx`, 'group::---', 'mask::rwx', 'other::---'], folder);
}

module.exports = { PORTS, startService, programPids, holdOpen, getText, aclOf, assertHandedTo };
