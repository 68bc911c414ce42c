'use strict';
// Identity cards from a page over WebSocket (npm ws): the running service starts the card
// program Kestimo as the desktop account through the plug-in bridge "uc", with the simulated
// card reader behind it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { desktopAvailable } = require('./lib/desktop');
const card = require('./lib/card');
const { assertHandedTo } = require('./lib/service');

const skip = desktopAvailable() ? false : 'needs root for the desktop account';
const run = card.useCardSession(skip);
const uc = card.ucCall;
const modeOf = (file) => fs.statSync(file).mode & 0o777;

test('find, read, a second read handed to the resident instance, close, and a command it does not know', { skip }, async () => {
  const { svc, reader, desktop } = run.session;
  const cfg = path.join(svc.kestimoFolder, 'Kestimo.cfg');

  // No saved port: the reader is searched for, its port saved, and the program ends.
  const found = JSON.parse(await run.ws.ask(uc('find')));
  assert.deepEqual(found, { act: 'uc-find', STAT: 1, RSTAT: 1, IDC_SAMID: card.SAMID });
  assert.equal(card.iniValue(cfg, 'SETTINGS', 'DEVICEPORTNO'), '3');
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);

  // The saved port opens: the whole card, and the program stays.
  const text = await run.ws.ask(uc('read'));
  const read = JSON.parse(text);
  assert.deepEqual(Object.keys(read), [
    'act', 'STAT', 'RSTAT', 'IDC_NAME', 'IDC_SEX', 'IDC_MINZU', 'IDC_BIRTH', 'IDC_ADDRESS', 'IDC_CARDNO',
    'IDC_PUBLISHER', 'IDC_YXQS', 'IDC_YXQE', 'IDC_RECENTADDR', 'IDC_PHOTOB64', 'IDC_FP', 'IDC_SAMID',
    'IDC_READTIME', 'DT']);
  assert.equal(read.act, 'uc-read');
  assert.equal(read.STAT, 1);
  assert.equal(read.RSTAT, 1);
  const f = card.CARD.fields;
  assert.deepEqual(
    [read.IDC_NAME, read.IDC_SEX, read.IDC_MINZU, read.IDC_BIRTH, read.IDC_ADDRESS, read.IDC_CARDNO,
      read.IDC_PUBLISHER, read.IDC_YXQS, read.IDC_YXQE],
    [f.name, f.sex, f.nation, f.birth, f.address, f.number, f.authority, f.from, f.until]);
  assert.ok(text.includes('"IDC_ADDRESS":"\\u5317\\u4EAC'), 'Chinese text travels as \\u escapes');
  assert.equal(read.IDC_RECENTADDR, card.CARD.latestAddress);
  assert.equal(read.IDC_FP, '0AFF0043');
  assert.equal(read.IDC_SAMID, card.SAMID);
  assert.match(read.IDC_READTIME, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.deepEqual(card.bmpPixels(Buffer.from(read.IDC_PHOTOB64, 'base64')), card.CARD.photo);
  const [resident] = await card.waitForProcesses(svc.kestimo, 1);
  assert.ok(resident, 'the program stays running with the reader open');
  assert.equal(card.iniValue(cfg, 'SET', 'MWMID'), String(resident));

  // What holds the card's data is the program user's alone, and the card files are gone.
  const user = desktop.user.uid;
  for (const file of [cfg, path.join(svc.kestimoFolder, 'config.xml')]) {
    assert.equal(modeOf(file), 0o600, file);
    assert.equal(fs.statSync(file).uid, user, file);
  }
  // The folder stays root's, shared with the user alone: the program in it is out of their reach.
  assertHandedTo(svc.kestimoFolder, desktop.user.name);
  for (const name of ['wz.txt', 'xp.wlt', 'zp.bmp', 'newadd.txt', 'FP.dat']) {
    assert.ok(!fs.existsSync(path.join(svc.kestimoFolder, name)), name);
  }

  // No card: the new start hands over to the resident, which answers with the card it read.
  reader.removeCard();
  const again = JSON.parse(await run.ws.ask(uc('read')));
  assert.equal(again.STAT, 1);
  assert.equal(again.RSTAT, 0);
  assert.equal(again.IDC_NAME, f.name);
  assert.equal(again.IDC_PHOTOB64, read.IDC_PHOTOB64);
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 1), [resident]);

  const closed = JSON.parse(await run.ws.ask(uc('close')));
  assert.equal(closed.act, 'uc-close');
  assert.equal(closed.STAT, 1);
  assert.equal(closed.RSTAT, 2);
  assert.equal(closed.message, 'closed');
  assert.match(closed.DT, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);
  assert.match(card.iniValue(cfg, 'INFOS', 'CLOSED'), /^1-\d{4}-/);

  assert.equal(await run.ws.ask(uc('nosuch')), '{"act":"uc-nosuch","STAT":3,"RSTAT":0}');
  assert.deepEqual(await card.waitForProcesses(svc.kestimo, 0), []);
});
