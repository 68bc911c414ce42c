'use strict';
// A change of desktop user under the running service, with a previous user who does what it can
// to the folders it had before leaving: tries to open them to all (mode and ACLs), leaves lock
// files open to all, holds one of them, moves another account's folder into its exchange folder
// and mounts what it may. The next user's runs must neither stall nor be spoiled by any of it, the
// folders must become theirs alone, and nothing of another account may be taken or touched.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { desktopAvailable, startDesktop, testUser } = require('./lib/desktop');
const { startService, holdOpen, assertHandedTo } = require('./lib/service');
const { saneConfig } = require('./lib/scanner');
const { waitFor, SLOW_MS } = require('./lib/wait');
const { connect } = require('./lib/wsclient');
const card = require('./lib/card');

const skip = !desktopAvailable() ? 'needs root for the desktop accounts' : false;
// A user's own FUSE mount, as any local user may make one with fusermount3.
const noFuse = !fs.existsSync('/dev/fuse') ? 'this machine has no /dev/fuse for a user\'s FUSE mount' : false;

let desktop;
let reader;
let sane;
let svc;
let ws;
let scratch;
const holders = [];

before(async () => {
  if (skip) return;
  desktop = await startDesktop({ wm: false });
  reader = card.makeReaderFolder();
  reader.insertCard();
  sane = saneConfig();
  svc = await startService({
    env: { ...desktop.serviceEnv, ...reader.env, SANE_CONFIG_DIR: sane.dir },
    programs: { 'Pavisto/Pavisto': process.env.ORVANE_PAVISTO_BIN, 'Vevudu/VevuduMain': process.env.ORVANE_VEVUDU_BIN },
    driveFiles: { 'DeduriVar/Kestimo/Kestimo.exe': process.env.ORVANE_KESTIMO_BIN },
  });
  ws = await connect(svc.port, '/ws/HANDOVER');
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-handover-'));
  fs.chmodSync(scratch, 0o755);
});

after(async () => {
  // A holder runs in a process group of its own: flock, and the command it runs under the lock.
  for (const h of holders) {
    try { process.kill(-h.pid, 'SIGKILL'); } catch { /* ended */ }
  }
  if (ws) ws.close();
  if (svc) {
    for (const pid of card.processesOf(path.join(svc.drive, 'DeduriVar', 'Kestimo', 'Kestimo.exe'))) {
      process.kill(pid, 'SIGKILL');
    }
    await svc.stop();
  }
  if (reader) reader.remove();
  if (sane) sane.remove();
  if (desktop) await desktop.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// The arguments of setpriv that run a command as the account, as that user would in their session.
const becoming = (user) => [`--reuid=${user.uid}`, `--regid=${user.gid}`, '--clear-groups'];

function asUser(user, command, args) {
  return execFileSync('setpriv', [...becoming(user), command, ...args]);
}

// A process of the account that holds an exclusive lock on the file until it is killed.
async function holdLock(user, file) {
  const holder = spawn('setpriv', [...becoming(user),
    'flock', '--exclusive', file, '-c', 'echo held; exec sleep 600'], { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  holders.push(holder);
  const [data] = await once(holder.stdout, 'data');
  assert.equal(data.toString().trim(), 'held');
  return holder;
}

async function scannerList() {
  return JSON.parse(await ws.ask('act=vevudu-getlist'));
}

// The FUSE mounts of this mount namespace (the service's too) whose source is `source`: their
// mount points, as /proc/self/mountinfo shows them.
function fuseMountsOf(source) {
  return fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n').map((l) => l.split(' ')).filter((f) => {
    const dash = f.indexOf('-');
    return dash > 0 && f[dash + 1].startsWith('fuse') && f[dash + 2] === source;
  }).map((f) => f[4].replace(/\\040/g, ' '));
}

function unmountAll(source) {
  for (const point of fuseMountsOf(source)) execFileSync('umount', ['--lazy', point]);
}

async function captureScreen() {
  assert.deepEqual(JSON.parse(await ws.ask('act=pavisto-capture&MODE=2&picType=jpg')),
    { act: 'pavisto-capture', STAT: 0 });
  return JSON.parse(await ws.next());
}

test('what the previous user left or holds neither stalls nor spoils the next user\'s runs, and each gets folders of their own', { skip }, async () => {
  const first = desktop.user;
  const drive = svc.drive;
  const pavisto = path.join(drive, 'Pavisto');
  const kestimo = path.join(drive, 'DeduriVar', 'Kestimo');
  const program = path.join(kestimo, 'Kestimo.exe');
  const vevudu = path.join(drive, 'VevuduTemp');

  // The first user's runs: the folders are handed to them.
  const mine = await captureScreen();
  assert.equal(mine.CSTAT, 4);
  assert.equal(JSON.parse(await ws.ask(card.ucCall('find'))).RSTAT, 1);
  const before = Object.fromEntries([pavisto, kestimo, vevudu].map((f) => [f, fs.statSync(f).ino]));

  // What the first user does before leaving: tries to open their folders to all (mode and ACLs)
  // and to take root's program and QR folder away, puts folders at the names of the mailbox and the
  // exchange file, leaves lock files open to all and holds one, and moves another account's folder
  // into the QR folder.
  for (const folder of [pavisto, vevudu, path.join(vevudu, 'QRVals'), kestimo]) {
    assert.throws(() => asUser(first, 'chmod', ['0777', folder]), undefined, folder);
    assert.throws(() => asUser(first, 'setfacl', ['-m', `u:${first.uid}:rwx,d:o::rwx`, folder]), undefined, folder);
  }
  for (const args of [['rm', '-f', program], ['mv', program, path.join(kestimo, 'other.exe')],
    ['mv', program, path.join(pavisto, '.PVX.cfg.lock')], ['rmdir', path.join(vevudu, 'QRVals')]]) {
    assert.throws(() => asUser(first, args[0], args.slice(1)), undefined, args.join(' '));
  }
  for (const file of [path.join(kestimo, 'config.xml'), path.join(pavisto, 'PVX.cfg')]) {
    asUser(first, 'sh', ['-c', 'rm -f "$1" && mkdir "$1"', 'sh', file]);
  }
  for (const name of ['Pavisto.lock', '.PVX.cfg.lock']) {
    asUser(first, 'sh', ['-c', 'umask 0; : > "$1"; chmod 0777 "$1"', 'sh', path.join(pavisto, name)]);
  }
  const holder = await holdLock(first, path.join(pavisto, 'Pavisto.lock'));
  const other = testUser('orvane-planter');
  const open = path.join(scratch, 'open');
  fs.mkdirSync(open, { mode: 0o777 });
  fs.chmodSync(open, 0o777);
  const theirs = path.join(open, 'theirs');
  fs.mkdirSync(theirs);
  fs.writeFileSync(path.join(theirs, '0.txt'), 'the other account\'s');
  fs.chownSync(path.join(theirs, '0.txt'), other.uid, other.gid);
  fs.chownSync(theirs, other.uid, other.gid);
  fs.chmodSync(theirs, 0o777);
  asUser(first, 'mv', [theirs, path.join(vevudu, 'QRVals', 'theirs')]);

  const next = desktop.switchUser('orvane-desk2');
  assert.notEqual(next.uid, first.uid);

  // The next user's capture ends with their picture: the first user's lock files and folders
  // count for nothing.
  const event = await captureScreen();
  assert.equal(event.act, 'Pavisto-OnDataIn');
  assert.equal(event.CSTAT, 4);
  assert.equal(Buffer.from(event.CIMG, 'base64').subarray(0, 3).toString('hex'), 'ffd8ff');
  // And their card call is answered by a program of their own.
  assert.equal(JSON.parse(await ws.ask(card.ucCall('find'))).RSTAT, 1);

  // New folders, root's and shared with the next user alone, with root's program in the plug-in's.
  for (const folder of [pavisto, kestimo, vevudu]) assert.notEqual(fs.statSync(folder).ino, before[folder], folder);
  for (const folder of [pavisto, vevudu, path.join(vevudu, 'QRVals'), kestimo]) assertHandedTo(folder, next.name);
  assert.equal(fs.statSync(program).uid, 0);
  for (const folder of [pavisto, kestimo, vevudu, path.join(vevudu, 'QRVals')]) {
    for (const name of fs.readdirSync(folder)) {
      assert.ok([0, next.uid].includes(fs.lstatSync(path.join(folder, name)).uid), `${folder}/${name}`);
    }
  }
  // The first user's own process was never the service's to end.
  assert.equal(holder.exitCode, null);
  assert.equal(holder.signalCode, null);
});

test('a file system mounted on a plug-in folder is not used: the call gets the failed start, and the journal says why', { skip }, async () => {
  const kestimo = path.join(svc.drive, 'DeduriVar', 'Kestimo');
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16m,mode=0777', 'tmpfs', kestimo]);
  try {
    fs.copyFileSync(process.env.ORVANE_KESTIMO_BIN, path.join(kestimo, 'Kestimo.exe'));
    fs.chmodSync(path.join(kestimo, 'Kestimo.exe'), 0o755);
    assert.equal(await ws.ask(card.ucCall('find')), '{"act":"uc-find","STAT":18}');
    assert.deepEqual(fs.readdirSync(kestimo), ['Kestimo.exe']);
    await svc.journal.waitFor(new RegExp(`^Not using ${kestimo}: another file system is mounted on it$`));
  } finally {
    execFileSync('umount', ['--lazy', kestimo]);
  }
});

test('no user can mount a file system on a folder handed to them, and what they mount inside keeps no later user from a device', { skip: skip || noFuse }, async () => {
  const drive = svc.drive;
  const pavisto = path.join(drive, 'Pavisto');
  const vevudu = path.join(drive, 'VevuduTemp');
  const kestimo = path.join(drive, 'DeduriVar', 'Kestimo');
  const user = desktop.user;
  // The user's calls: every folder is theirs to use.
  assert.equal((await scannerList()).STAT, 0);
  assert.equal((await captureScreen()).CSTAT, 4);
  assert.equal(JSON.parse(await ws.ask(card.ucCall('find'))).RSTAT, 1);

  const theirs = fs.mkdtempSync(path.join(scratch, 'theirs-'));
  fs.chownSync(theirs, user.uid, user.gid);
  try {
    for (const folder of [pavisto, vevudu, path.join(vevudu, 'QRVals'), kestimo]) {
      assert.throws(() => asUser(user, 'bindfs', ['--no-allow-other', '-o', 'nonempty', theirs, folder]),
        /not owned by user/, folder);
    }
    assert.deepEqual(fuseMountsOf(theirs), []);
    // A folder of their own inside is theirs to mount on; it stays with their old folder.
    asUser(user, 'mkdir', [path.join(pavisto, 'mine')]);
    asUser(user, 'bindfs', ['--no-allow-other', theirs, path.join(pavisto, 'mine')]);
    assert.deepEqual(fuseMountsOf(theirs), [path.join(pavisto, 'mine')]);

    desktop.switchUser('orvane-desk3');
    const list = await scannerList();
    assert.equal(list.STAT, 0);
    assert.ok(list.SLIST.includes('test:0'), JSON.stringify(list));
    assert.equal((await captureScreen()).CSTAT, 4);
    assert.deepEqual(fs.readdirSync(pavisto).filter((n) => n === 'mine'), []);
    assert.equal(fuseMountsOf(theirs).length, 1);
    assert.match(fuseMountsOf(theirs)[0], /\/\.orvane-handover\/new-[^/]+\/mine$/);
  } finally {
    unmountAll(theirs);
  }
});

test('a file system that root may not look into, mounted on a folder of before, answers 18 and the journal says why', { skip: skip || noFuse }, async () => {
  const vevudu = path.join(svc.drive, 'VevuduTemp');
  const user = desktop.user;
  assert.equal((await scannerList()).STAT, 0);
  // An installation of before: the exchange folder was the user's own, which a user may mount on.
  fs.chownSync(vevudu, user.uid, user.gid);
  fs.chmodSync(vevudu, 0o700);
  const theirs = fs.mkdtempSync(path.join(scratch, 'theirs-'));
  fs.chownSync(theirs, user.uid, user.gid);
  asUser(user, 'bindfs', ['--no-allow-other', '-o', 'nonempty', theirs, vevudu]);
  try {
    assert.throws(() => fs.statSync(vevudu), /EACCES/);
    const list = await scannerList();
    assert.equal(list.STAT, 18, JSON.stringify(list));
    await svc.journal.waitFor(new RegExp(`^Not handing ${vevudu} to ${user.name}: another file system is mounted on it$`));
  } finally {
    unmountAll(theirs);
  }
  // Once it is gone, the user gets a new folder of the right form.
  assert.equal((await scannerList()).STAT, 0);
  assertHandedTo(vevudu, user.name);
});

test('a service killed while a previous user\'s old folder is removed leaves nothing behind: the next service gets its port', { skip }, async () => {
  // Beside the service of the other tests, which holds the first port of the list: this one listens
  // on the next.
  const own = await startService({
    env: desktop.serviceEnv,
    programs: { 'Pavisto/Pavisto': process.env.ORVANE_PAVISTO_BIN },
    held: [svc.port],
  });
  const page = await connect(own.port, '/ws/KILLED');
  let again;
  let hold;
  try {
    const capture = async () => {
      assert.deepEqual(JSON.parse(await page.ask('act=pavisto-capture&MODE=2&picType=jpg')),
        { act: 'pavisto-capture', STAT: 0 });
      return JSON.parse(await page.next());
    };
    const first = desktop.user;
    assert.equal((await capture()).CSTAT, 4);
    // The first user's program has ended: the process of theirs that the service starts next is
    // the removal.
    await waitFor(() => own.programPids('Pavisto/Pavisto').length === 0, 'the end of the capture program', SLOW_MS);
    // The removal is held where it opens the old folder to empty it, as a long removal would be.
    hold = await holdOpen(path.join(own.drive, 'Pavisto'), { uid: first.uid, parent: own.child.pid });
    desktop.switchUser(first.name === 'orvane-desk2' ? 'orvane-desk3' : 'orvane-desk2');
    // The next user's call hands the folder over; the old one's removal starts at once.
    assert.deepEqual(JSON.parse(await page.ask('act=pavisto-capture&MODE=2&picType=jpg')),
      { act: 'pavisto-capture', STAT: 0 });
    const remover = await hold.held();
    own.child.kill('SIGKILL');
    await once(own.child, 'exit');
    await waitFor(() => !fs.existsSync(`/proc/${remover}`), 'the end of the removal', 30000);

    again = await startService({ env: desktop.serviceEnv, held: [svc.port] });
    const listening = await again.journal.waitFor(/^Listening on port .*$/);
    assert.match(listening, new RegExp(`^Listening on port ${own.port}(;|$)`));
    assert.doesNotMatch(listening, new RegExp(`could not bind ${own.port}`));
    assert.equal(again.port, own.port);
  } finally {
    if (hold) await hold.release();
    page.close();
    await own.stop();
    if (again) await again.stop();
  }
});
