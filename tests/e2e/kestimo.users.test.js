'use strict';
// A change of desktop user under the running service: the card program Kestimo of the user who
// left (a resident instance, started outside the login session) and what that user left in the
// exchange and plug-in folders must not reach the next user. The logind stand-in names first one
// test account's session, then another's, on the same display.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { desktopAvailable } = require('./lib/desktop');
const card = require('./lib/card');
const { assertHandedTo } = require('./lib/service');

const skip = desktopAvailable() ? false : 'needs root for the desktop accounts';
const run = card.useCardSession(skip);
const uc = card.ucCall;

// A file of the user's own in a folder of the drive, as that user's programs leave them.
function leave(user, file, content) {
  for (let dir = path.dirname(file); !fs.existsSync(dir); dir = path.dirname(dir)) {
    fs.mkdirSync(dir, { mode: 0o700, recursive: true });
    fs.chownSync(dir, user.uid, user.gid);
  }
  fs.writeFileSync(file, content, { mode: 0o600 });
  fs.chownSync(file, user.uid, user.gid);
}

test('the next desktop user is answered by a program of their own, and nothing the previous user left passes to them', { skip }, async () => {
  const { svc, desktop } = run.session;
  const first = desktop.user;
  const read = JSON.parse(await run.ws.ask(uc('find')));
  assert.equal(read.RSTAT, 1);
  assert.equal(JSON.parse(await run.ws.ask(uc('read'))).RSTAT, 1);
  const [resident] = await card.waitForProcesses(svc.kestimo, 1);
  assert.ok(resident, 'the first user\'s program stays with the reader open');
  assert.equal(fs.statSync(`/proc/${resident}`).uid, first.uid);

  // What the first user's runs left: a picture of their screen, a scanned page and its QR text,
  // and an answer with their card that came too late to be taken out of the mailbox.
  const drive = svc.drive;
  const left = [
    path.join(drive, 'Pavisto', 'cap.jpg'),
    path.join(drive, 'VevuduTemp', '0.bmp'),
    path.join(drive, 'VevuduTemp', 'QRVals', '0.txt'),
  ];
  for (const file of left) leave(first, file, 'the first user\'s');
  leave(first, path.join(svc.kestimoFolder, 'config.xml'),
    `<?xml version="1.0"?>\n<Root><STAT>1</STAT><return>{"IDC_NAME":"${card.CARD.fields.name}"}</return></Root>\n`);

  const next = desktop.switchUser('orvane-desk2');
  assert.notEqual(next.uid, first.uid);

  // Answered, by a program of the new user: the resident of the first one has ended.
  const closed = JSON.parse(await run.ws.ask(uc('close')));
  assert.equal(closed.STAT, 1);
  assert.equal(closed.RSTAT, 2);
  assert.ok(!card.processesOf(svc.kestimo).includes(resident));
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);

  const again = JSON.parse(await run.ws.ask(uc('read')));
  assert.equal(again.STAT, 1);
  assert.equal(again.RSTAT, 1);
  assert.equal(again.IDC_NAME, card.CARD.fields.name);

  // Every folder stays root's, shared with the new user alone.
  for (const folder of ['Pavisto', 'VevuduTemp', path.join('VevuduTemp', 'QRVals'), path.join('DeduriVar', 'Kestimo')]) {
    assertHandedTo(path.join(drive, folder), next.name);
  }
  for (const file of left) assert.ok(!fs.existsSync(file), file);
  for (const name of fs.readdirSync(svc.kestimoFolder)) {
    assert.notEqual(fs.lstatSync(path.join(svc.kestimoFolder, name)).uid, first.uid, name);
  }
  assert.doesNotMatch(fs.readFileSync(path.join(svc.kestimoFolder, 'config.xml'), 'utf8'), /IDC_NAME/);
  const program = fs.statSync(svc.kestimo);
  assert.equal(program.uid, 0);
  assert.equal(program.mode & 0o777, 0o755);

  // The reader is the new user's now, and their program the only one left to close it.
  assert.equal(JSON.parse(await run.ws.ask(uc('close'))).RSTAT, 2);
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);
});
