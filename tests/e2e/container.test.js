'use strict';
// The service as it is installed, under a real systemd: a container (lib/container.js) boots this
// machine's system, the build's programs are installed there into a prefix with cmake, with a
// settings file as an administrator writes it, and "Orvane /install" registers and starts the
// unit it writes. Plug-ins, the scanner and camera program and the capture program run as the
// container's accounts: the desktop user whom the logind stand-in (tests/support/fake-loginctl,
// named in the settings) reports, on an X server of the container's, else the program account.
// Where this machine cannot boot a container (no root, no systemd-nspawn, a cgroup it cannot make
// the container's in: a machine that is itself a container, often), every case is skipped with
// the reason; where it can, a container that does not start fails them.
//
// Each case sets up what it needs and ends what it leaves (t.after), so that it passes alone and in
// any order: a copy of the plug-in it had started and that may still run (endCopy), the session
// it reported (session), a unit it changed or stopped. Only what systemd itself must do is checked
// where the container's systemd can do it: where it cannot kill a unit's control group (a machine
// whose control groups are v1, say), those checks are skipped with the reason, and what the
// service must do itself is still checked.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { bootContainer, containerUnavailable } = require('./lib/container');
const { holdOpen } = require('./lib/service');
const { jpegSize } = require('./lib/scanner');
const { waitFor, SLOW_MS } = require('./lib/wait');

const REPO = path.resolve(__dirname, '..', '..');
const BUILD = process.env.ORVANE_BUILD_DIR;
const UNIT = 'ORVANE.service';
const PREFIX = '/opt/orvane';
const DRIVE = '/srv/orvane-drive';
const SESSIONS = '/srv/logind';
const PLUGIN = `${DRIVE}/DeduriVar/Probe/probe`;
// The session's display: one that no X server of another test takes. A service looks for its
// session's variables in the processes of the session's user on its display, and the container's
// accounts share their numbers with this machine's.
const DISPLAY = ':907';
const ACCOUNTS = { program: 'orvane-prog', desktop: 'orvane-desk', next: 'orvane-desk2', other: 'orvane-own' };
// SANE's test scanners, for the scanner program's list.
const SANE = '/srv/sane';
const SCANNER = `${PREFIX}/Vevudu/VevuduMain`;
// A virtual camera that plays one picture of this size.
const CAMERAS = '/srv/cameras';
const CAMERA = { width: 320, height: 240 };
// The container's copy of tools/hold-open.cpp.
const HOLD_OPEN = '/srv/hold-open';

const skip = containerUnavailable() || false;
let box;
let port;
// Where the unit's journal ended before the service's last start (null: its first).
let lastStart = null;
const uids = {};
// Why the container's systemd cannot kill the unit's control group, or '' when it can.
let noCgroupKill = '';

// The unit's journal after the entry `cursor` (from its start without one): its lines, and the
// cursor of the last of them (`cursor` again where none came since). A cursor names an entry, so
// what follows it is what came later, however the output splits into lines and whatever journald
// dropped of the older entries meanwhile.
async function journalSince(cursor = null) {
  const args = ['-u', UNIT, '-o', 'cat', '--no-pager', '--quiet', '--show-cursor'];
  if (cursor) args.push(`--after-cursor=${cursor}`);
  const { code, stdout, stderr } = await box.run('journalctl', args);
  assert.equal(code, 0, stderr);
  const lines = stdout.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  const last = /^-- cursor: (.+)$/.exec(lines[lines.length - 1] || '');
  if (last) lines.pop();
  return { lines, cursor: last ? last[1] : cursor };
}

// The unit's journal, as its lines.
async function journal() {
  return (await journalSince()).lines;
}

// Where the unit's journal ends now: what comes after it is what follows this moment.
async function journalEnd() {
  return (await journalSince()).cursor;
}

// The lines of the unit's journal that came after `cursor` (journalEnd()).
async function journalAfter(cursor) {
  return (await journalSince(cursor)).lines;
}

async function systemctl(...args) {
  return box.run('systemctl', args);
}

// The port the service listens on, once a "Listening on port" line follows the journal entry
// `cursor` (journalEnd()).
async function listeningPort(cursor) {
  const line = await waitFor(async () => (await journalAfter(cursor)).find((l) => /^Listening on port \d+$/.test(l)),
    'the port in the journal');
  return Number(line.split(' ').pop());
}

// Starts the service anew under its unit as it now stands.
async function restart() {
  assert.equal((await systemctl('daemon-reload')).code, 0);
  const before = await journalEnd();
  const restarted = await systemctl('restart', UNIT);
  assert.equal(restarted.code, 0, restarted.stderr);
  lastStart = before;
  port = await listeningPort(before);
}

// A request over plain HTTP (a path with its query), from inside the container; the service's
// reply, unwrapped.
async function get(target) {
  const url = `http://127.0.0.1:${port}/${target}${target.includes('?') ? '&' : '?'}callback=cb`;
  const { code, stdout, stderr } = await box.run('curl', ['-sS', '--max-time', '60', url]);
  assert.equal(code, 0, stderr);
  assert.match(stdout, /^cb\(.*\)$/s);
  return stdout.slice(3, -1);
}

// A plug-in call; the service's reply.
function uc(method, ctrln = 'Probe', rap = 'probe') {
  return get(`uc/${method}?ctrln=${ctrln}&rap=${rap}`);
}

// The access ACL of a folder in the container, as getfacl shows it.
async function aclOf(folder) {
  const acl = await box.run('getfacl', ['--omit-header', '--absolute-names', folder]);
  assert.equal(acl.code, 0, acl.stderr);
  return acl.stdout.split('\n').filter(Boolean);
}

// Checks that a folder has the form of one handed to `user`: root's, with the sticky bit, letting
// in root and that user alone.
async function assertHandedTo(folder, user) {
  const st = fs.statSync(box.path(folder));
  assert.equal(st.uid, 0, folder);
  assert.equal(st.mode & 0o7777, 0o1770, folder);
  assert.deepEqual(await aclOf(folder), ['user::rwx', `user:${user}:rwx`, 'group::---', 'mask::rwx', 'other::---'], folder);
}

// What the logind stand-in reports: the active graphical session of `user`, or none.
function session(user) {
  const list = box.path(`${SESSIONS}/list`);
  if (!user) {
    fs.rmSync(list, { force: true });
    return;
  }
  fs.writeFileSync(box.path(`${SESSIONS}/session-1`),
    `Name=${user}\nUser=${uids[user]}\nType=x11\nActive=yes\nDisplay=${DISPLAY}\n`);
  fs.writeFileSync(list, `1 ${uids[user]} ${user} seat0 tty2\n`);
}

// Whether a copy of the plug-in file runs as process `pid`.
const running = (pid) => box.processes(PLUGIN).some((c) => c.pid === pid);

// Ends the copy of the plug-in that runs as process `pid`, if it still runs, and waits for its end.
async function endCopy(pid) {
  if (!running(pid)) return;
  await box.run('kill', ['-KILL', String(pid)]);
  await waitFor(() => !running(pid), `the end of the copy of the plug-in ${pid}`);
}

// Why the container's systemd cannot kill the unit's control group, or '' when it can: the line
// its journal has on a stop of the unit where it cannot (at every stop, systemd kills what remains
// in the unit's control group). Restarts the unit to see.
async function cgroupKillRefused() {
  const before = await journalEnd();
  await restart();
  const line = (await journalAfter(before)).find((l) => l.includes('Failed to kill control group'));
  return line ? `the container's systemd cannot kill the unit's control group here ("${line.trim()}")` : '';
}

// Has the service start a resident copy of the plug-in for the session of `user` (none: for the
// program account); that copy, once it runs.
async function resident(user) {
  session(user);
  assert.equal(await uc('stay'), '{"act":"uc-stay","STAT":1,"ARG":"/stay"}');
  return copyRunningAs(uids[user || ACCOUNTS.program]);
}

// The one copy of the plug-in file that runs as `uid`, once there is one.
function copyRunningAs(uid) {
  return waitFor(() => {
    const copies = box.processes(PLUGIN).filter((c) => c.uid === uid);
    return copies.length === 1 && copies[0];
  }, `a copy of the plug-in running as ${uid}`, SLOW_MS);
}

before(async () => {
  if (skip) return;
  if (!BUILD) throw new Error('ORVANE_BUILD_DIR is not set (run the tests through ctest)');
  box = await bootContainer({ readOnly: [REPO] });

  for (const name of Object.values(ACCOUNTS)) {
    const made = await box.run(path.join(REPO, 'tests', 'support', 'test-user.sh'), [name]);
    assert.equal(made.code, 0, made.stderr);
    uids[name] = Number(made.stdout.split(' ')[0]);
  }
  // Installed from outside, into the container's files: the build tree need not be seen inside.
  const install = spawnSync('cmake', ['--install', BUILD, '--prefix', PREFIX],
    { env: { ...process.env, DESTDIR: box.path('') }, encoding: 'utf8', timeout: 120000 });
  assert.equal(install.status, 0, install.stdout + install.stderr);

  // A plug-in as the service requires of a program it starts: root's, written by no one else.
  fs.mkdirSync(box.path(path.dirname(PLUGIN)), { recursive: true, mode: 0o755 });
  fs.copyFileSync(process.env.ORVANE_UC_TEST_PLUGIN, box.path(PLUGIN));
  fs.chmodSync(box.path(PLUGIN), 0o755);
  fs.copyFileSync(process.env.ORVANE_HOLD_OPEN, box.path(HOLD_OPEN));
  fs.chmodSync(box.path(HOLD_OPEN), 0o755);
  fs.mkdirSync(box.path(SESSIONS), { mode: 0o755 });
  fs.mkdirSync(box.path(SANE), { mode: 0o755 });
  fs.writeFileSync(box.path(`${SANE}/dll.conf`), 'test\n', { mode: 0o644 });
  fs.copyFileSync('/etc/sane.d/test.conf', box.path(`${SANE}/test.conf`));
  fs.chmodSync(box.path(`${SANE}/test.conf`), 0o644);
  fs.mkdirSync(box.path(`${CAMERAS}/desk`), { recursive: true, mode: 0o755 });
  fs.writeFileSync(box.path(`${CAMERAS}/desk/camera.txt`), `name=Desk Camera\nformat=RGB3 ${CAMERA.width} ${CAMERA.height}\n`, { mode: 0o644 });
  const played = spawnSync('convert', ['-size', `${CAMERA.width}x${CAMERA.height}`, 'xc:#c83232', box.path(`${CAMERAS}/desk/red.png`)], { encoding: 'utf8' });
  assert.equal(played.status, 0, played.stderr);
  fs.chmodSync(box.path(`${CAMERAS}/desk/red.png`), 0o644);

  fs.mkdirSync(box.path('/etc/default'), { recursive: true, mode: 0o755 });
  fs.writeFileSync(box.path('/etc/default/orvane'), [
    `ORVANE_DRIVE_ROOT='${DRIVE}'`,
    `ORVANE_PROGRAM_USER='${ACCOUNTS.program}'`,
    `ORVANE_LOGINCTL='${path.join(REPO, 'tests', 'support', 'fake-loginctl')}'`,
    `FAKE_LOGINCTL_DIR='${SESSIONS}'`,
    `SANE_CONFIG_DIR='${SANE}'`,
    `ORVANE_VIRTUAL_CAMERAS='${CAMERAS}'`,
    '',
  ].join('\n'), { mode: 0o644 });

  const registered = await box.run(`${PREFIX}/Orvane`, ['/install']);
  assert.equal(registered.code, 0, registered.stdout + registered.stderr);
  port = await listeningPort();
  noCgroupKill = await cgroupKillRefused();
});

after(async () => {
  if (box) await box.stop();
});

test('the unit runs the installed service, whose journal names its port', { skip }, async (t) => {
  assert.equal((await systemctl('is-active', UNIT)).stdout.trim(), 'active');
  assert.equal(await listeningPort(lastStart), port);

  const pid = (await systemctl('show', '--property=MainPID', '--value', UNIT)).stdout.trim();
  const status = fs.readFileSync(box.path(`/proc/${pid}/status`), 'utf8');
  t.diagnostic(status.split('\n').filter((l) => l.startsWith('Cap')).join('; ').replace(/\t/g, ' '));
});

test('the settings file reaches the service: a call\'s mailbox lands under its drive root', { skip }, async () => {
  assert.equal(await uc('read', 'Reached', 'nosuch.exe'), '{"act":"uc-read","STAT":2}');
  assert.match(fs.readFileSync(box.path(`${DRIVE}/DeduriVar/Reached/config.xml`), 'utf8'), /<Method>read<\/Method>/);
});

test('a plug-in copy the service started for one account is ended before a call for another, a copy it did not start is left alone', { skip }, async (t) => {
  // Another local user runs the plug-in file of their own accord (while its folder is still root's
  // and open to all: once handed to the desktop user, it is theirs alone).
  const ownRun = 'orvane-own-run.service';
  const started = await box.run('systemd-run', [`--unit=${ownRun}`, `--uid=${ACCOUNTS.other}`, '--quiet', PLUGIN, '/stay']);
  assert.equal(started.code, 0, started.stderr);
  t.after(() => systemctl('stop', ownRun));
  const ownCopy = await copyRunningAs(uids[ACCOUNTS.other]);
  t.after(() => endCopy(ownCopy.pid));
  t.after(() => session(null));
  const desktopCopy = await resident(ACCOUNTS.desktop);
  t.after(() => endCopy(desktopCopy.pid));
  // The desktop user left: the program account runs the next call.
  session(null);
  assert.equal(await uc('stat3'), '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
  await waitFor(() => !running(desktopCopy.pid), 'the end of the desktop user\'s copy');
  assert.ok(running(ownCopy.pid), 'the other user\'s own run was ended');
});

test('the next user gets a new plug-in folder under the unit: root\'s, shared with them alone, and the old one goes', { skip }, async (t) => {
  // The previous user, the program account, calls and leaves a file of theirs.
  const folder = path.dirname(PLUGIN);
  t.after(() => session(null));
  session(null);
  assert.equal(await uc('stat3'), '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
  const before = fs.statSync(box.path(folder)).ino;
  const left = await box.run('setpriv', [`--reuid=${uids[ACCOUNTS.program]}`, '--regid=65534', '--clear-groups',
    'sh', '-c', `echo left > ${folder}/left.txt`]);
  assert.equal(left.code, 0, left.stderr);
  session(ACCOUNTS.desktop);
  assert.equal(await uc('stat3'), '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
  const st = fs.statSync(box.path(folder));
  assert.notEqual(st.ino, before);
  assert.equal(st.uid, 0);
  assert.equal(st.mode & 0o7777, 0o1770);
  const acl = await box.run('getfacl', ['--omit-header', '--absolute-names', folder]);
  assert.deepEqual(acl.stdout.split('\n').filter(Boolean),
    ['user::rwx', `user:${ACCOUNTS.desktop}:rwx`, 'group::---', 'mask::rwx', 'other::---']);
  assert.ok(!fs.existsSync(box.path(`${folder}/left.txt`)));
  assert.equal(fs.statSync(box.path(PLUGIN)).uid, 0);
  // The old folder is removed by a process of the previous user's, which the unit allows.
  const work = box.path(`${path.dirname(folder)}/.orvane-handover`);
  await waitFor(async () => fs.readdirSync(work).every((name) => !name.startsWith('new-')), 'the old folder removed');
});

test('a copy that cannot be ended (a unit without CAP_KILL) is named in the journal, and the call is still served', { skip }, async (t) => {
  const dropIn = box.path(`/etc/systemd/system/${UNIT}.d`);
  fs.mkdirSync(dropIn, { mode: 0o755 });
  fs.writeFileSync(path.join(dropIn, 'no-kill.conf'), '[Service]\nCapabilityBoundingSet=~CAP_KILL\n');
  t.after(() => session(null));
  let desktopCopy;
  try {
    await restart();
    desktopCopy = await resident(ACCOUNTS.desktop);
    // Ended here, whatever systemd does: the service could not end it.
    t.after(() => endCopy(desktopCopy.pid));
    session(null);
    assert.equal(await uc('stat3'), '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
    assert.ok(running(desktopCopy.pid));
    const refused = `Cannot end ${PLUGIN} (process ${desktopCopy.pid}, run as ${ACCOUNTS.desktop}): `;
    await waitFor(async () => (await journal()).some((l) => l.startsWith(refused)), 'a journal line on the copy that could not be ended');
  } finally {
    fs.rmSync(dropIn, { recursive: true, force: true });
    await restart();
  }
  // What the service could not end is systemd's to end: the stop of the unit kills what remains in
  // its control group.
  await t.test('the unit\'s stop ends the copy the service could not end', { skip: noCgroupKill || false }, async () => {
    await waitFor(() => !running(desktopCopy.pid), 'the end of the copy with the unit\'s stop');
  });
});

test('a stop of the unit ends what the service started', { skip }, async (t) => {
  const copy = await resident(null);
  t.after(() => endCopy(copy.pid));
  t.after(restart);
  const before = await journalEnd();
  const stopped = await systemctl('stop', UNIT);
  assert.equal(stopped.code, 0, stopped.stderr);
  // The service ends what it started itself, before it ends: no control group is killed for it.
  await waitFor(() => !running(copy.pid), 'the end of the service\'s copy of the plug-in');
  await waitFor(async () => (await journalAfter(before)).includes('Stopping on request'), 'the service\'s line on its stop');
  // Ended cleanly: what the sanitizers of this build find at the end would make it a failure.
  assert.equal((await systemctl('show', '--property=Result', '--value', UNIT)).stdout.trim(), 'success');
});

// Runs xdotool on the container's X server.
const xdotool = (...args) => box.run('env', [`DISPLAY=${DISPLAY}`, 'xdotool', ...args]);

// The window of the container's X server titled `title`, once it shows.
function windowOf(title) {
  return waitFor(async () => {
    const found = await xdotool('search', '--onlyvisible', '--name', `^${title}$`);
    return found.code === 0 && found.stdout.trim().split('\n')[0];
  }, `the window "${title}"`, SLOW_MS, 200);
}

// The scanner's events that "cgevents" hands out until the end of the run of the page `id`.
async function scannerRun(id) {
  const events = [];
  await waitFor(async () => {
    const polled = JSON.parse(await get(`cgevents?evs=Vevudu-OnDataIn&OVLID=${id}`)).EVDS;
    events.push(...polled);
    return polled.length > 0 && polled[0].Page === undefined;
  }, 'the end of the scanner\'s run', 60000, 100);
  return events;
}

// The capture's event for the page `id`, once "cgevents" hands one out.
function captureEvent(id, what) {
  return waitFor(async () => JSON.parse(await get(`cgevents?evs=Pavisto-OnDataIn&OVLID=${id}`)).EVDS[0], what, 60000, 100);
}

test('every device family starts its program under the unit, for a first and a next desktop user and for the program account, each in folders shared with that user alone', { skip }, async (t) => {
  // The desktop users' display: an X server of the container's, with a window manager, and a
  // virtual camera for the camera window.
  const xvfb = 'orvane-xvfb.service';
  const served = await box.run('systemd-run', [`--unit=${xvfb}`, '--quiet', 'Xvfb', DISPLAY, '-nolisten', 'tcp', '-screen', '0', '800x600x24']);
  assert.equal(served.code, 0, served.stderr);
  t.after(() => systemctl('stop', xvfb));
  await waitFor(() => fs.existsSync(box.path(`/tmp/.X11-unix/X${DISPLAY.slice(1)}`)), 'the X server of the container');
  const wm = 'orvane-openbox.service';
  const managed = await box.run('systemd-run', [`--unit=${wm}`, '--quiet', `--setenv=DISPLAY=${DISPLAY}`, 'openbox']);
  assert.equal(managed.code, 0, managed.stderr);
  t.after(() => systemctl('stop', wm));
  // openbox names itself before it serves windows: wm-ready.sh waits until it shows one.
  const ready = await box.run('env', [`DISPLAY=${DISPLAY}`, path.join(REPO, 'tests/support/wm-ready.sh'),
    String(SLOW_MS / 1000)], { timeout: SLOW_MS + 10000 });
  assert.equal(ready.code, 0, 'the window manager of the container did not start');
  t.after(() => session(null));
  const before = await journalEnd();
  const folders = ['/VevuduTemp', '/VevuduTemp/QRVals', '/Pavisto'].map((f) => DRIVE + f);
  for (const who of [ACCOUNTS.desktop, ACCOUNTS.next, null]) {
    const user = who || ACCOUNTS.program;
    session(who);
    const id = JSON.parse(await get('config')).OVLID;
    // The scanner program lists SANE's test scanners: it ran.
    assert.deepEqual(JSON.parse(await get(`vevudu/getlist?OVLID=${id}`)),
      { act: 'vevudu-getlist', STAT: 0, SLIST: ['test:0', 'test:1'] }, user);
    // It scans the test scanner's feeder, ten pages, into the exchange folder.
    assert.equal(await get(`vevudu/scan?MODE=2&SSI=1&RESOLUTION=75&OVLID=${id}`), '{"act":"vevudu-scan","STAT":0}', user);
    const pages = await scannerRun(id);
    assert.deepEqual(pages.map((e) => [e.Page, e.STAT]),
      [...Array.from({ length: 10 }, (_, n) => [n, 2]), [undefined, 2]], user);
    assert.ok(pages.slice(0, 10).every((e) => e.CIMG.length > 0), user);
    if (who) {
      // The source dialog shows on the user's desktop, and the choice is saved as theirs.
      assert.equal(await get(`vevudu/select?OVLID=${id}`), '{"act":"vevudu-select","STAT":0}', user);
      const dialog = await windowOf('选择扫描仪');
      assert.equal((await xdotool('windowactivate', '--sync', dialog, 'key', '--clearmodifiers', 'End', 'Return')).code, 0);
      const choice = box.path(`/home/${user}/.config/orvane/scanner.cfg`);
      await waitFor(() => fs.existsSync(choice) && fs.readFileSync(choice, 'latin1').includes('test:1'), `${user}'s saved choice`);
      assert.equal(fs.statSync(choice).uid, uids[user]);
      // The camera window plays the virtual camera; Enter takes its picture.
      await waitFor(() => box.processes(SCANNER).length === 0, 'the end of the scanner program', SLOW_MS, 100);
      assert.equal(await get(`vevudu/scan?MODE=3&OVLID=${id}`), '{"act":"vevudu-scan","STAT":0}', user);
      const camera = await windowOf('抓取图像');
      const shots = [];
      await waitFor(async () => {
        await xdotool('windowactivate', '--sync', camera, 'key', 'Return');
        shots.push(...JSON.parse(await get(`cgevents?evs=Vevudu-OnDataIn&OVLID=${id}`)).EVDS);
        return shots.length > 0;
      }, `${user}'s camera picture`, 30000, 500);
      assert.deepEqual([shots[0].STAT, shots[0].MODE, shots[0].Page], [2, 3, 0], user);
      assert.deepEqual(jpegSize(Buffer.from(shots[0].CIMG, 'base64')), CAMERA, user);
      await waitFor(async () => (await xdotool('search', '--onlyvisible', '--name', '^抓取图像$')).code !== 0,
        'the camera window closed', SLOW_MS, 200);
    }
    // The capture program grabs the desktop user's display (without a session there is none).
    assert.equal(await get(`pavisto/capture?MODE=2&OVLID=${id}`), '{"act":"pavisto-capture","STAT":0}', user);
    const event = await captureEvent(id, `the capture's event for ${user}`);
    const picture = box.path(`${DRIVE}/Pavisto/cap.jpg`);
    if (who) {
      assert.equal(event.CSTAT, 4, user);
      // Written by the program itself, as the user it ran as.
      assert.equal(fs.statSync(picture).uid, uids[user]);
      // A web page, drawn by the capture program on the user's display: here the service's own reply.
      const page = encodeURIComponent(`http://127.0.0.1:${port}/config?callback=cb`);
      assert.equal(await get(`pavisto/capture?MODE=3&CURL=${page}&OVLID=${id}`), '{"act":"pavisto-capture","STAT":0}', user);
      const drawn = await captureEvent(id, `the page capture's event for ${user}`);
      assert.equal(drawn.CSTAT, 3, user);
      assert.ok(drawn.CIMG.length > 0, user);
      // The prompt, then the editor over the frozen screen, on the user's desktop; Escape ends the run.
      assert.equal(await get(`pavisto/capture?MODE=1&OVLID=${id}`), '{"act":"pavisto-capture","STAT":0}', user);
      const prompt = await windowOf('截屏提醒');
      assert.equal((await xdotool('windowactivate', '--sync', prompt, 'key', 'Return')).code, 0);
      const editor = await windowOf('Pavisto');
      assert.equal((await xdotool('windowactivate', '--sync', editor, 'key', 'Escape')).code, 0);
      const ended = await captureEvent(id, `the end of ${user}'s editor`);
      assert.equal(ended.CSTAT, 0, user);
    } else {
      assert.equal(event.CSTAT, 0);
      assert.match(fs.readFileSync(box.path(`${DRIVE}/Pavisto/PVX.cfg`), 'latin1'), /LERROR=3no display to capture/);
    }
    for (const folder of folders) await assertHandedTo(folder, user);
  }
  assert.deepEqual((await journalAfter(before)).filter((l) => l.startsWith('Not handing')), []);
});

test('a stop of the unit while a previous user\'s old folder is removed ends at once, with Result success', { skip }, async (t) => {
  const folder = path.dirname(PLUGIN);
  t.after(restart);
  t.after(() => session(null));
  session(null);
  assert.equal(await uc('stat3'), '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
  const mainPid = Number((await systemctl('show', '--property=MainPID', '--value', UNIT)).stdout.trim());
  // The program account's copy of the plug-in has ended: the process of that account's that the
  // service starts next is the removal.
  await waitFor(() => box.processes(PLUGIN).every((c) => c.uid !== uids[ACCOUNTS.program]), 'the end of the plug-in', SLOW_MS);
  // The removal of the program account's old folder is held where it opens that folder to empty
  // it, as a long removal would be: the stop comes while it runs.
  const hold = await holdOpen(folder, { uid: uids[ACCOUNTS.program], parent: mainPid, tool: HOLD_OPEN, spawnTool: box.spawn });
  t.after(() => hold.release());
  session(ACCOUNTS.desktop);
  assert.equal(await uc('stat3'), '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
  const remover = await hold.held();
  const before = await journalEnd();
  const started = Date.now();
  const stopped = await systemctl('stop', UNIT);
  assert.equal(stopped.code, 0, stopped.stderr);
  t.diagnostic(`stopped in ${Date.now() - started} ms`);
  await waitFor(() => !fs.existsSync(box.path(`/proc/${remover}`)), 'the end of the removal with the service');
  assert.equal((await systemctl('show', '--property=Result', '--value', UNIT)).stdout.trim(), 'success');
  // Nothing was left for a final SIGKILL.
  assert.deepEqual((await journalAfter(before)).filter((l) => /SIGKILL|timed out/.test(l)), []);
});

test('inside a container, entered from outside, this test is skipped with its reason; a service of that container could boot one', { skip }, async () => {
  // The container sees this machine's /usr, node included, and the checkout at its place.
  const nested = await box.run(process.execPath, ['--test-reporter=tap', '--test', __filename]);
  assert.equal(nested.code, 0, nested.stdout + nested.stderr);
  const skipped = nested.stdout.split('\n').filter((l) => /^ok \d+ - .* # SKIP /.test(l));
  assert.ok(skipped.length > 0 && skipped.length === Number(/^# skipped (\d+)$/m.exec(nested.stdout)[1]), nested.stdout);
  assert.match(nested.stdout, /^# pass 0$/m);
  for (const line of skipped) {
    assert.match(line, /# SKIP this process's cgroup \/\.\. lies outside the cgroup tree at \/sys\/fs\/cgroup\S* \(this machine is itself a container: systemd-nspawn\)$/);
  }
  // A unit of the container's own systemd runs in a cgroup of the container's tree.
  const lib = JSON.stringify(path.join(__dirname, 'lib', 'container.js'));
  const asService = await box.run('systemd-run', ['--pipe', '--wait', '--quiet', process.execPath, '-e',
    `process.stdout.write(require(${lib}).containerUnavailable() || 'can boot one')`]);
  assert.equal(asService.stdout, 'can boot one', asService.stderr);
  // Without systemd-nspawn.
  assert.equal(containerUnavailable({ searchPath: '/nonexistent' }), 'systemd-nspawn is not installed (Debian package systemd-container)');
});

test('"Orvane /uninstall" removes the unit', { skip }, async () => {
  const removed = await box.run(`${PREFIX}/Orvane`, ['/uninstall']);
  assert.equal(removed.code, 0, removed.stdout + removed.stderr);
  assert.ok(!fs.existsSync(box.path(`/etc/systemd/system/${UNIT}`)));
  const status = await systemctl('status', UNIT);
  assert.equal(status.code, 4, status.stdout + status.stderr); // no such unit
  assert.match(status.stderr, /could not be found/);
});
