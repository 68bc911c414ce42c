'use strict';
// Installing as a user does it: scripts/install.sh with settings, into a temporary prefix and
// drive root, with a temporary folder standing for "/" (the unit folder, /etc/default/orvane and
// systemd's /run/systemd/system, which tells the script that systemd runs) and the programs of
// this build tree instead of a release build of its own. systemctl and the firewall tool (ufw) are
// the recording stand-in of tests/support/command-double.sh. The installed service is then
// started the way its unit has systemd start it (its ExecStart, the variables of its
// EnvironmentFile, NOTIFY_SOCKET from this test) and removed with "/uninstall".
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { testUser } = require('./lib/desktop');
const { getText } = require('./lib/service');
const { lines } = require('./lib/wait');

const REPO = path.resolve(__dirname, '..', '..');
const SEP = '\x1f';
const PROGRAM_USER = 'orvane-prog';
const UFW_DELETE = ['ufw', '--force', 'delete', 'allow', 'proto', 'tcp', 'to', 'any', 'port', '9132,8332,7566,9666'];
const UFW_ALLOW = ['ufw', 'allow', 'proto', 'tcp', 'to', 'any', 'port', '9132,8332,7566,9666', 'comment', 'DEDEZOdoriro'];

const asRoot = process.getuid && process.getuid() === 0;
let dir;

before(() => {
  if (!asRoot) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-install-'));
  fs.chmodSync(dir, 0o755);
  testUser(PROGRAM_USER);
});
after(() => { if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

// The folders of one install, in the folder `name` of the test's: a system root with the folders
// a systemd machine has, the stand-in tools first on PATH, a prefix, a drive root and a registry.
function layout(name) {
  const base = path.join(dir, name);
  const l = {
    sysroot: path.join(base, 'root'),
    bin: path.join(base, 'tools'),
    records: path.join(base, 'records'),
    prefix: path.join(base, 'opt', 'orvane'),
    drive: path.join(base, 'drive'),
    registry: path.join(base, 'registry'),
  };
  l.settings = path.join(l.sysroot, 'etc', 'default', 'orvane');
  l.unit = path.join(l.sysroot, 'etc', 'systemd', 'system', 'ORVANE.service');
  for (const d of [path.join(l.sysroot, 'run', 'systemd', 'system'), path.dirname(l.unit), path.dirname(l.settings),
    l.bin, l.records, l.drive, l.registry]) {
    fs.mkdirSync(d, { recursive: true, mode: 0o755 });
  }
  for (const tool of ['systemctl', 'ufw']) {
    fs.symlinkSync(path.join(REPO, 'tests', 'support', 'command-double.sh'), path.join(l.bin, tool));
  }
  return l;
}

// An environment of the variables named, without the ORVANE_ settings this test run itself has.
function environment(l, extra) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('ORVANE_')) env[k] = v;
  return { ...env, PATH: `${l.bin}:${process.env.PATH}`, COMMAND_DOUBLE_DIR: l.records, ...extra };
}

function calls(l) {
  const file = path.join(l.records, 'calls');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => line.split(SEP));
}

function run(program, args, env) {
  return new Promise((resolve) => {
    execFile(program, args, { env, maxBuffer: 16 << 20, timeout: 240000 }, (err, stdout, stderr) => {
      resolve({ code: err ? (err.code ?? err.signal) : 0, stdout, stderr });
    });
  });
}

// An environment file as systemd reads it, for what a file may hold: comments, blank lines, and
// assignments with a value that is bare, in single quotes (taken as it stands) or in double
// quotes (backslash escapes of ", \, ` and $).
function readEnvironmentFile(file) {
  const vars = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const text = line.trim();
    if (!text || text.startsWith('#') || text.startsWith(';')) continue;
    const m = /^([A-Za-z_][A-Za-z0-9_]*)=(.*)$/.exec(text);
    assert.ok(m, `not an assignment: ${line}`);
    let value = m[2].trim();
    if (value.startsWith("'")) {
      assert.ok(value.endsWith("'") && value.length >= 2, `unclosed quote: ${line}`);
      value = value.slice(1, -1);
    } else if (value.startsWith('"')) {
      value = value.slice(1, -1).replace(/\\(["\\`$])/g, '$1');
    } else {
      value = value.replace(/\\(.)/g, '$1');
    }
    vars[m[1]] = value;
  }
  return vars;
}

// The variables the same file gives a shell that reads it, as the way of starting the service
// without systemd does.
async function shellReading(file) {
  const { code, stdout } = await run('/bin/sh', ['-ac', '. "$1" && env -0', 'sh', file], { PATH: '/usr/bin:/bin' });
  assert.equal(code, 0);
  const vars = {};
  for (const entry of stdout.split('\0')) {
    const at = entry.indexOf('=');
    if (entry.startsWith('ORVANE_')) vars[entry.slice(0, at)] = entry.slice(at + 1);
  }
  return vars;
}

function unitValue(unitText, key) {
  const line = unitText.split('\n').find((l) => l.startsWith(`${key}=`));
  assert.ok(line, `no ${key} in the unit:\n${unitText}`);
  return line.slice(key.length + 1);
}


test('install.sh installs with its settings, and the unit starts a service that uses them', { skip: !asRoot && 'installs root-owned programs: needs root' }, async () => {
  const l = layout('installed');
  // An earlier install left a unit of its own (without the settings file) and settings, one of
  // them written by hand.
  fs.writeFileSync(l.unit, '[Service]\nExecStart="/opt/orvane/Orvane"\n');
  fs.writeFileSync(l.settings, [
    '# chosen by hand',
    "ORVANE_ANSI_CODEPAGE='GB18030'",
    "ORVANE_DRIVE_ROOT='/old/drive'",
    "ORVANE_VIRTUAL_CAMERAS='/old/cameras'",
    '',
  ].join('\n'));
  const reader = '/opt/reader lib/libtermb.so';

  const install = await run(path.join(REPO, 'scripts', 'install.sh'), [], environment(l, {
    ORVANE_PREFIX: l.prefix,
    ORVANE_SYSTEM_ROOT: l.sysroot,
    ORVANE_INSTALL_FROM: process.env.ORVANE_BUILD_DIR,
    ORVANE_DRIVE_ROOT: l.drive,
    ORVANE_REGISTRY_DIR: l.registry,
    ORVANE_PROGRAM_USER: PROGRAM_USER,
    ORVANE_CARDREADER_LIB: reader,
    ORVANE_VIRTUAL_CAMERAS: '',
  }));
  assert.equal(install.code, 0, install.stdout + install.stderr);
  assert.ok(install.stdout.includes(`Remove:   ${l.prefix}/Orvane /uninstall`), install.stdout);
  assert.ok(install.stdout.includes(`Settings: ${l.settings}`), install.stdout);

  // The programs, and the card program as the plug-in it is, root's and written by no one else.
  for (const f of ['Orvane', 'Vevudu/VevuduMain', 'Pavisto/Pavisto', 'libZorlin.so']) {
    assert.ok(fs.existsSync(path.join(l.prefix, f)), f);
  }
  const kestimo = fs.statSync(path.join(l.drive, 'DeduriVar', 'Kestimo', 'Kestimo.exe'));
  assert.equal(kestimo.uid, 0);
  assert.equal(kestimo.mode & 0o777, 0o755);
  // Its folder will hold a user's card data: no one but root, and the user it is handed to, looks in.
  const folder = fs.statSync(path.join(l.drive, 'DeduriVar', 'Kestimo'));
  assert.equal(folder.uid, 0);
  assert.equal(folder.mode & 0o777, 0o700);

  // Given settings replace theirs in place or are added, one given empty goes, the rest stays.
  assert.equal(fs.readFileSync(l.settings, 'utf8'), [
    '# chosen by hand',
    "ORVANE_ANSI_CODEPAGE='GB18030'",
    `ORVANE_DRIVE_ROOT='${l.drive}'`,
    `ORVANE_REGISTRY_DIR='${l.registry}'`,
    `ORVANE_PROGRAM_USER='${PROGRAM_USER}'`,
    `ORVANE_CARDREADER_LIB='${reader}'`,
    '',
  ].join('\n'));
  assert.equal(fs.statSync(l.settings).mode & 0o777, 0o644);

  // The running service was stopped, the earlier unit removed and the new one registered.
  const systemctl = (...a) => ['systemctl', ...a];
  assert.deepEqual(calls(l), [
    systemctl('is-active', '--quiet', 'ORVANE.service'),
    systemctl('stop', 'ORVANE.service'),
    systemctl('stop', 'ORVANE.service'), systemctl('disable', 'ORVANE.service'), systemctl('daemon-reload'),
    UFW_DELETE,
    systemctl('daemon-reload'), systemctl('enable', 'ORVANE.service'), systemctl('start', 'ORVANE.service'),
    UFW_DELETE, UFW_ALLOW,
    systemctl('is-active', '--quiet', 'ORVANE.service'),
  ]);
  const unit = fs.readFileSync(l.unit, 'utf8');
  assert.equal(unitValue(unit, 'ExecStart'), `"${l.prefix}/Orvane"`);
  assert.equal(unitValue(unit, 'EnvironmentFile'), `-${l.settings}`);

  // systemd and a shell read the file alike.
  const settings = readEnvironmentFile(l.settings);
  assert.deepEqual(await shellReading(l.settings), settings);
  assert.equal(settings.ORVANE_CARDREADER_LIB, reader);

  // Started as systemd starts the unit, the service tells its port and uses the drive root of
  // its settings for its exchange folders.
  const notifyPath = path.join(dir, 'notify');
  const manager = spawn(process.env.ORVANE_NOTIFY_LISTEN, [notifyPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const reports = lines(manager.stdout);
  await reports.waitFor(/^bound$/);
  const program = JSON.parse(unitValue(unit, 'ExecStart')).replace(/%%/g, '%');
  const service = spawn(program, [], {
    env: { PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', NOTIFY_SOCKET: notifyPath, ...settings },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const journal = lines(service.stderr);
  try {
    const port = Number(/^Listening on port (\d+)$/.exec(await journal.waitFor(/^Listening on port /))[1]);
    await reports.waitFor(/^READY=1$/);
    assert.match(await getText(port, '/tglobal/getmac'), /^\(\{"act":"tglobal-getmac","STAT":1,/);
    for (const folder of ['VevuduTemp', 'Pavisto']) assert.ok(fs.existsSync(path.join(l.drive, folder)), folder);
  } finally {
    service.kill('SIGTERM');
    await once(service, 'exit');
    manager.stdin.end();
    await once(manager, 'exit');
  }
  await journal.waitFor(/^Stopping on request$/);
  await reports.waitFor(/^STOPPING=1$/);

  // "/uninstall" takes out what "/install" put in: the unit and the firewall rule. The programs,
  // the settings and the plug-in stay.
  fs.rmSync(path.join(l.records, 'calls'));
  // With the drive root of the install: the program makes its exchange folders there at every
  // start, /uninstall too, and the machine's own root is not the test's to change.
  const uninstall = await run(path.join(l.prefix, 'Orvane'), ['/uninstall'],
    environment(l, { ORVANE_SYSTEM_ROOT: l.sysroot, ORVANE_REGISTRY_DIR: l.registry, ORVANE_DRIVE_ROOT: l.drive }));
  assert.equal(uninstall.code, 0, uninstall.stderr);
  assert.deepEqual(calls(l), [
    systemctl('stop', 'ORVANE.service'), systemctl('disable', 'ORVANE.service'), systemctl('daemon-reload'),
    UFW_DELETE,
  ]);
  assert.ok(!fs.existsSync(l.unit));
  for (const f of [l.settings, path.join(l.prefix, 'Orvane'), path.join(l.drive, 'DeduriVar', 'Kestimo', 'Kestimo.exe')]) {
    assert.ok(fs.existsSync(f), f);
  }
});

// A value the settings file cannot hold is refused before anything changes, with the setting
// named: systemd rejects the whole file for one value that is not UTF-8, a single quote or a line
// break ends the value for a shell that reads the file, and a control character would reach
// whoever prints the settings. Values are made by printf in bash: a byte that is not UTF-8 cannot
// pass through an environment of node's.
test('install.sh refuses a value the settings file cannot hold, and changes nothing', { skip: !asRoot && 'would install root-owned programs if it failed: needs root' }, async () => {
  const l = layout('refused');
  const settings = "# chosen by hand\nORVANE_ANSI_CODEPAGE='GB18030'\n";
  fs.writeFileSync(l.settings, settings);
  const cases = [
    ['ORVANE_CARDREADER_FIXTURE', '/data/caf\\xe9', /^install\.sh: ORVANE_CARDREADER_FIXTURE: a value that is not valid UTF-8 /m],
    ['ORVANE_DRIVE_ROOT', '/data/\\xed\\xa0\\x80', /^install\.sh: ORVANE_DRIVE_ROOT: a value that is not valid UTF-8 /m],
    ['ORVANE_DRIVE_ROOT', '/data/a\\x01b', /^install\.sh: ORVANE_DRIVE_ROOT: a value with a control character /m],
    ['ORVANE_LOGINCTL', '/usr/bin/\\x1b]0;owned\\x07loginctl', /^install\.sh: ORVANE_LOGINCTL: a value with a control character /m],
    ['ORVANE_PORT_ALIASES', 'COM3=/dev/ttyS0\\tCOM4=/dev/ttyS1', /^install\.sh: ORVANE_PORT_ALIASES: a value with a control character /m],
    ['ORVANE_VIRTUAL_CAMERAS', '/dev/video\\xc2\\x9b2J', /^install\.sh: ORVANE_VIRTUAL_CAMERAS: a value with a control character /m],
    ['ORVANE_REGISTRY_DIR', '/var/lib/a\\nb', /^install\.sh: ORVANE_REGISTRY_DIR: a value with a control character /m],
    ['ORVANE_ANSI_CODEPAGE', "it's", /^install\.sh: ORVANE_ANSI_CODEPAGE: a value with a single quote /m],
    ['ORVANE_PREFIX', `${l.prefix}\\xe9`, /^install\.sh: ORVANE_PREFIX must be an absolute path in UTF-8 /m],
  ];
  for (const [name, made, refusal] of cases) {
    const install = await run('/bin/bash', ['-c', 'export "$1=$(printf "$2")" && exec "$0"',
      path.join(REPO, 'scripts', 'install.sh'), name, made], environment(l, {
      ORVANE_PREFIX: l.prefix,
      ORVANE_SYSTEM_ROOT: l.sysroot,
      ORVANE_INSTALL_FROM: process.env.ORVANE_BUILD_DIR,
      ORVANE_DRIVE_ROOT: l.drive,
      ORVANE_PROGRAM_USER: PROGRAM_USER,
    }));
    assert.equal(install.code, 1, `${name}=${made}: ${install.stdout}${install.stderr}`);
    assert.match(install.stderr, refusal, `${name}=${made}`);
    // Nothing written, nothing installed, no service touched.
    assert.equal(fs.readFileSync(l.settings, 'utf8'), settings, `${name}=${made}`);
    assert.deepEqual(fs.readdirSync(path.dirname(l.settings)), ['orvane'], `${name}=${made}`);
    assert.ok(!fs.existsSync(path.dirname(l.prefix)), `${name}=${made}`);
    assert.deepEqual(fs.readdirSync(l.drive), [], `${name}=${made}`);
    assert.deepEqual(calls(l), [], `${name}=${made}`);
  }
});
