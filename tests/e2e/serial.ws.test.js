'use strict';
// Serial ports over WebSocket (npm ws) against the running service, with pseudo-terminals
// registered as COM aliases playing the devices.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openDevice, startSerialService, connect, sleep, takeUntil } = require('./lib/serial');

let svc;
const dev = {};
let scratch;

before(async () => {
  for (const name of ['COM3', 'COM4', 'COM5', 'COM6', 'COM7']) dev[name] = await openDevice();
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-serial-'));
  fs.writeFileSync(path.join(scratch, 'plain'), 'untouched');
  const aliases = Object.fromEntries(Object.entries(dev).map(([name, d]) => [name, d.device]));
  aliases.COM8 = path.join(scratch, 'plain');
  svc = await startSerialService(aliases, { ORVANE_SYSFS_ROOT: process.env.ORVANE_SYSFS_FIXTURE });
});

after(async () => {
  if (svc) await svc.stop();
  for (const d of Object.values(dev)) await d.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const open = (page, cn, more = {}) =>
  page.request({ act: 'vexor-open', cn, s: '9600,N,8,1', dt: 'utf-8', ...more });

test('a page opens COM3, sends text that reaches the device and gets the device\'s bytes as events', async () => {
  const page = await connect(svc.port, 'PAGEA');
  const opened = await open(page, 'COM3');
  assert.equal(opened.STAT, 1);
  assert.equal(opened.message, '');
  assert.match(opened.DT, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);

  const text = 'héllo 中文 "quoted"\r\n';
  const sent = await page.request({ act: 'vexor-send', cn: 'COM3', d: text });
  assert.equal(sent.STAT, 1);
  assert.equal(sent.message, 'send ok.');
  assert.equal((await dev.COM3.take(Buffer.byteLength(text))).toString('utf8'), text);

  dev.COM3.write('温度=21.5\n"ok"');
  let data = '';
  while (data.length < '温度=21.5\n"ok"'.length) {
    const e = await page.event();
    assert.equal(e.act, 'Vexor-OnDataIn_COM3');
    assert.equal(e.COMN, 'COM3');
    assert.equal(e.STAT, 1);
    assert.equal(e.MSTAT, '');
    assert.equal(e.RID, 0);
    data += e.data;
  }
  assert.equal(data, '温度=21.5\n"ok"');

  // "cn" 3 is COM3.
  assert.equal((await page.request({ act: 'vexor-send', cn: '3', d: 'x' })).STAT, 1);
  assert.equal((await dev.COM3.take(1)).toString(), 'x');
  assert.equal((await page.request({ act: 'vexor-close', cn: 'COM3' })).message, 'closed');
  page.close();
});

test('a receive delay merges arrivals into one event; without one each arrival is an event', async () => {
  const page = await connect(svc.port, 'PAGEB');
  // The pieces arrive one by one (nothing shows their arrival before the delay is over, so pauses
  // part them), well within the delay that starts with the first.
  assert.equal((await open(page, 'COM4', { rto: 10, ReciveDelayTime: 3000 })).STAT, 1);
  for (const piece of ['one,', 'two,', 'three']) {
    dev.COM4.write(piece);
    await sleep(60);
  }
  const merged = await page.event();
  assert.equal(merged.data, 'one,two,three');

  // Each arrival is an event of its own: the next piece is written once the last one's event came.
  assert.equal((await open(page, 'COM4', { rto: 10, ReciveDelayTime: 0, dt: 'hex' })).STAT, 1);
  const each = [];
  for (const piece of ['a', 'b', 'c']) {
    dev.COM4.write(piece);
    each.push((await page.event()).data);
  }
  assert.deepEqual(each, ['61', '62', '63']);
  // Served for a while: no further event follows the merged one or the single ones.
  await sleep(500);
  assert.equal(page.events().length, 0);
  await page.request({ act: 'vexor-close', cn: 'COM4' });
  page.close();
});

test('Zorlin\'s ports go to whoever opens them; the Comm control\'s are held while the owner is active', async () => {
  const a = await connect(svc.port, 'OWNERA');
  const b = await connect(svc.port, 'OWNERB');

  // "sp": B takes COM5 from A at once and gets its data from then on.
  assert.equal((await open(a, 'COM5')).STAT, 1);
  assert.equal((await open(b, 'COM5')).STAT, 1);
  dev.COM5.write('for B');
  assert.equal((await b.event()).data, 'for B');
  assert.equal(a.events().length, 0);

  // "ms": B is refused with STAT 2 while A was active in the last 5 seconds.
  assert.equal((await open(a, 'COM6', { ct: 'ms' })).STAT, 1);
  assert.equal((await open(b, 'COM6', { ct: 'ms' })).STAT, 2);
  dev.COM6.write('still A');
  assert.equal((await a.event()).data, 'still A');
  // Six idle seconds later B's open takes it.
  await sleep(6500);
  assert.equal((await open(b, 'COM6', { ct: 'ms' })).STAT, 1);
  dev.COM6.write('now B');
  const e = await b.event();
  assert.equal(e.act, 'Vexor-OnDataIn_COM6');
  assert.equal(e.data, 'now B');

  // A lower-case name on the Comm control receives its data too.
  assert.equal((await open(a, 'com7', { ct: 'ms', dt: 'hex' })).STAT, 1);
  dev.COM7.write(Buffer.from([1, 0xfe]));
  const lower = await a.event();
  assert.equal(lower.act, 'Vexor-OnDataIn_com7');
  assert.equal(lower.data, '01FE');

  for (const cn of ['COM5', 'com7']) await a.request({ act: 'vexor-close', cn });
  await b.request({ act: 'vexor-close', cn: 'COM5' });
  await b.request({ act: 'vexor-close', cn: 'COM6' });
  a.close();
  b.close();
});

test('only the owner reads and closes a port', async () => {
  const owner = await connect(svc.port, 'READOWNER');
  const other = await connect(svc.port, 'READOTHER');
  // A long receive delay keeps the text in the port's cache, where "read" looks.
  assert.equal((await open(owner, 'COM3', { ReciveDelayTime: 60000 })).STAT, 1);
  dev.COM3.write('kept for the owner');
  // Nothing shows another page that the text has arrived without taking it: the pause gives it
  // time to, so that the attempts below have something to take.
  await sleep(400);
  const read = await other.request({ act: 'vexor-read', coms: 'COM3' });
  assert.equal(read.STAT, 1);
  assert.equal(read.data, '');
  const closed = await other.request({ act: 'vexor-close', cn: 'COM3' });
  assert.equal(closed.STAT, 1);
  assert.equal(closed.message, 'closed');
  // Still open: what the owner sends reaches the device.
  assert.equal((await owner.request({ act: 'vexor-send', cn: 'COM3', d: 'open' })).STAT, 1);
  assert.equal((await dev.COM3.take(4)).toString(), 'open');
  const mine = await takeUntil(async () => (await owner.request({ act: 'vexor-read', coms: 'COM3' })).data,
    'kept for the owner');
  assert.equal(mine, 'kept for the owner');
  assert.equal((await owner.request({ act: 'vexor-close', cn: 'COM3' })).STAT, 1);
  owner.close();
  other.close();
});

test('a data type no converter knows is refused at open, and an open port keeps its owner and type', async () => {
  const owner = await connect(svc.port, 'TYPEOWNER');
  const other = await connect(svc.port, 'TYPEOTHER');
  const cases = [
    { cn: 'COM4', ct: 'sp', dt: ' GBK ', text: '中文', bytes: [0xd6, 0xd0, 0xce, 0xc4] },
    { cn: 'COM6', ct: 'ms', dt: 'latin1', text: 'é!', bytes: [0xe9, 0x21] },
  ];
  for (const { cn, ct, dt, text, bytes } of cases) {
    assert.equal((await open(owner, cn, { ct, dt })).STAT, 1, `${cn} ${dt}`);
    for (const page of [owner, other]) {
      assert.equal((await open(page, cn, { ct, dt: 'no-such-charset' })).STAT, 0, `${cn} ${dt}`);
    }
    // Still the owner's, in its own data type, both ways.
    assert.equal((await other.request({ act: 'vexor-send', cn, d: text })).STAT, 1);
    assert.deepEqual([...await dev[cn].take(bytes.length)], bytes);
    dev[cn].write(Buffer.from(bytes));
    let data = '';
    while (data.length < text.length) data += (await owner.event((e) => e.COMN === cn)).data;
    assert.equal(data, text);
    assert.equal(other.events().length, 0);
    await owner.request({ act: 'vexor-close', cn });
  }
  owner.close();
  other.close();
});

test('names that stand for no terminal fail with STAT 0, through either back end', async () => {
  const page = await connect(svc.port, 'REFUSED');
  for (const cn of ['COM8', path.join(scratch, 'plain'), 'null', '/etc/hostname', dev.COM3.device, 'COM9', '']) {
    for (const ct of ['ms', 'sp']) {
      const r = await open(page, cn, { ct });
      assert.equal(r.STAT, 0, `${cn} ${ct}`);
    }
  }
  // A closed Zorlin port answers 1 to "send" and writes nothing.
  assert.equal((await page.request({ act: 'vexor-send', cn: 'COM8', d: 'x' })).STAT, 1);
  assert.equal(fs.readFileSync(path.join(scratch, 'plain'), 'utf8'), 'untouched');
  page.close();
});

test('comlist lists the serial devices; an unknown sub-command answers -1', async () => {
  const page = await connect(svc.port, 'LISTER');
  const r = await page.request({ act: 'vexor-comlist' });
  assert.equal(r.STAT, 1);
  // ttyS0 is listed as COM1, the name that reaches it; ttyS4 keeps its kernel name, as COM5 is an
  // alias of another device here.
  assert.deepEqual(r.COMS.map((p) => p.PName), ['ttyACM0', 'ttyAMA0', 'COM1', 'ttyS4', 'ttyUSB0']);
  assert.deepEqual(r.COMS[4], { PName: 'ttyUSB0', FName: 'USB2.0-Serial (ttyUSB0)', HWID: 'USB\\VID_1A86&PID_7523' });
  // Sub-commands are compared in lower case.
  assert.equal((await page.request({ act: 'vexor-COMLIST' })).STAT, 1);
  const none = await page.request({ act: 'vexor-flush' });
  assert.deepEqual(none, { act: 'vexor-flush', STAT: -1, msg: 'no command.' });
  page.close();
});
