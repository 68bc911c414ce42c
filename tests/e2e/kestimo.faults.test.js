'use strict';
// The card program Kestimo behind the running service when things go wrong: cards that are read
// only in part, a reader library that cannot be loaded, a start by hand as root, and a resident
// instance that cannot answer in time. The simulated card reader stands behind the program.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { desktopAvailable } = require('./lib/desktop');
const { connect } = require('./lib/wsclient');
const card = require('./lib/card');

const skip = desktopAvailable() ? false : 'needs root for the desktop account';
const run = card.useCardSession(skip);
const uc = card.ucCall;
const modeOf = (file) => fs.statSync(file).mode & 0o777;

async function read(socket = run.ws) {
  return JSON.parse(await socket.ask(uc('read')));
}

// Closes the reader and waits until no card program runs any more.
async function close(svc) {
  assert.equal(JSON.parse(await run.ws.ask(uc('close'))).RSTAT, 2);
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);
}

// Each test begins without a card program running, also after a test before it failed.
async function noResident(svc) {
  for (const pid of card.processesOf(svc.kestimo)) process.kill(pid, 'SIGKILL');
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);
}

const SECOND = {
  fields: { name: '李四', sex: '2', nation: '02', number: '310115198002290021' },
};

test('a card without a photo is answered without one, and a read that did not get the card is no read', { skip }, async () => {
  const { svc, reader } = run.session;
  await noResident(svc);
  reader.insertCard();
  const first = await read();
  assert.equal(first.RSTAT, 1);
  assert.notEqual(first.IDC_PHOTOB64, '');

  reader.insertCard(SECOND);
  const second = await read();
  assert.equal(second.RSTAT, 1);
  assert.equal(second.IDC_NAME, SECOND.fields.name);
  assert.equal(second.IDC_PHOTOB64, '', 'not the photo of the card before');
  assert.equal(second.IDC_FP, '');

  // The card is taken away while it is read, or the library writes no card files: the answer is
  // the card read last, whole.
  for (const fault of ['away', 'nofiles']) {
    reader.insertCard({ ...card.CARD, fault });
    const failed = await read();
    assert.equal(failed.STAT, 1, fault);
    assert.equal(failed.RSTAT, 0, fault);
    assert.deepEqual({ ...failed, DT: second.DT }, { ...second, RSTAT: 0 }, fault);
  }
  await close(svc);
});

test('started by hand as root, the program keeps its own file\'s mode and the service still starts it', { skip }, async () => {
  const { svc, reader } = run.session;
  await noResident(svc);
  reader.insertCard();
  const byHand = spawnSync(svc.kestimo, ['/nosuch'], {
    cwd: svc.kestimoFolder, env: { ...process.env, ...reader.env }, timeout: 20000,
  });
  assert.equal(byHand.status, 0);
  assert.equal(modeOf(svc.kestimo), 0o755);
  assert.equal(modeOf(path.join(svc.kestimoFolder, 'Kestimo.cfg')), 0o600);

  const again = await read();
  assert.equal(again.STAT, 1);
  assert.equal(again.RSTAT, 1);
  assert.equal(again.IDC_NAME, card.CARD.fields.name);
  await close(svc);
});

test('a resident that cannot answer in time: the page gets STAT 0 with no card, and the command is not run later', { skip }, async () => {
  const { svc, reader } = run.session;
  await noResident(svc);
  reader.insertCard();
  assert.equal((await read()).RSTAT, 1);
  const [resident] = await card.waitForProcesses(svc.kestimo, 1);
  assert.ok(resident);

  process.kill(resident, 'SIGSTOP');
  try {
    assert.equal(await run.ws.ask(uc('close')), '{"act":"uc-close","STAT":0}');
    // The start that was to hand "/close" over gives up while the resident cannot answer. Its
    // end may still be under way when the page has its answer (on a loaded machine, and in this
    // build, where the leak checker attaches to each program as it ends, as a process of its own).
    assert.deepEqual(await card.waitForProcesses(svc.kestimo, 1), [resident]);
    assert.doesNotMatch(fs.readFileSync(path.join(svc.kestimoFolder, 'config.xml'), 'utf8'), /IDC_/);
  } finally {
    process.kill(resident, 'SIGCONT');
  }

  // The resident drops the command whose sender has gone, and serves the next one; the start
  // that handed "/read" over ends once the resident has acknowledged it, after the answer, and
  // no second resident stays.
  const next = await read();
  assert.equal(next.STAT, 1);
  assert.equal(next.RSTAT, 1);
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 1), [resident]);
  await close(svc);
});

test('a reader library that cannot be loaded is recorded, and the saved port stays', { skip }, async () => {
  const { desktop, reader } = run.session;
  // A service of its own, on the port of the one before, whose reader library is missing.
  await run.session.svc.stop();
  run.session.svc = null;
  const svc = await card.startCardService(desktop, {
    env: { ...reader.env, ORVANE_CARDREADER_LIB: path.join(reader.dir, 'missing', 'libtermb.so') },
  });
  run.session.svc = svc;
  const pages = await connect(svc.port);
  try {
    const cfg = path.join(svc.kestimoFolder, 'Kestimo.cfg');
    fs.writeFileSync(cfg, '[SETTINGS]\r\nDEVICEPORTNO=3\r\n', { mode: 0o644 });
    const answer = await read(pages);
    assert.equal(answer.STAT, 2);
    assert.equal(answer.RSTAT, -1);
    assert.equal(answer.message, 'no device');
    assert.equal(card.iniValue(cfg, 'SETTINGS', 'DEVICEPORTNO'), '3');
    assert.match(card.iniValue(cfg, 'INFOS', 'LERROR'), /^48Error in loading DLL: .*libtermb\.so/);
    assert.equal(JSON.parse(await pages.ask(uc('close'))).RSTAT, 2);
    assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);
  } finally {
    pages.close();
  }
});
