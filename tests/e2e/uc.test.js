'use strict';
// The plug-in bridge "uc" of the running service with a small test plug-in program
// (Orvane/devices/tests/UcTestPlugin.cpp) and a plug-in written as a shell script
// (tools/script-plugin.sh), started as the desktop account, over WebSocket (npm ws) and plain HTTP.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { desktopAvailable, startDesktop } = require('./lib/desktop');
const { startService, getText } = require('./lib/service');
const { connect } = require('./lib/wsclient');
const { waitFor } = require('./lib/wait');

const skip = desktopAvailable() ? false : 'needs root for the desktop account';
let desktop;
let svc;
let data;

before(async () => {
  if (skip) return;
  desktop = await startDesktop({ wm: false });
  const plugin = process.env.ORVANE_UC_TEST_PLUGIN;
  svc = await startService({
    env: desktop.serviceEnv,
    driveFiles: {
      'DeduriVar/Probe/probe': plugin,
      'DeduriVar/Quiet/probe': plugin,
      'DeduriVar/Other/probe': plugin,
      'DeduriVar/Late/probe': plugin,
      'DeduriVar/Script/plugin.sh': path.join(__dirname, 'tools', 'script-plugin.sh'),
    },
  });
  data = path.join(svc.drive, 'DeduriVar');
});

after(async () => {
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
});

const uc = (sub, ctrln = 'Probe', rap = 'probe') =>
  `act=uc-${sub}&ctrln=${encodeURIComponent(ctrln)}&rap=${encodeURIComponent(rap)}`;

const get = (target) => getText(svc.port, target);

function mailbox(folder) {
  return fs.readFileSync(path.join(data, folder, 'config.xml'), 'utf8');
}

// Waits until the service has put a call of `method` in the plug-in's mailbox: from then on it
// waits for the plug-in's answer.
async function waitForCall(folder, method) {
  await waitFor(() => {
    try {
      return mailbox(folder).includes(`<Method>${method}</Method>`);
    } catch {
      return false; // not written yet
    }
  }, `a call of ${method} in ${folder}'s mailbox`);
}

test('names that climb or hold a separator, and the service\'s own work folder, give no reply and create nothing', { skip }, async () => {
  const ws = await connect(svc.port);
  const before = fs.readdirSync(data).sort();
  const cases = [
    ['..', 'probe'], ['../Probe', 'probe'], ['Probe/..', 'probe'], ['a\\b', 'probe'], ['c:x', 'probe'],
    ['.', 'probe'], ['', 'probe'], ['Probe', ''], ['Probe', '../Probe/probe'], ['Probe', '.'], ['x\u0000y', 'probe'],
    ['.orvane-handover', 'probe'],
  ];
  for (const [ctrln, rap] of cases) {
    assert.equal(await ws.ask(uc('read', ctrln, rap)), '{"act":"uc-read","STAT":-9,"msg":"error command."}',
      `${ctrln} ${rap}`);
  }
  assert.deepEqual(fs.readdirSync(data).sort(), before);
  assert.ok(!fs.existsSync(path.join(data, 'config.xml')));
  ws.close();
});

test('a folder that does not exist gets its mailbox, and the failed start answers the launcher\'s result', { skip }, async () => {
  const ws = await connect(svc.port);
  assert.equal(await ws.ask(uc('read', 'Nosuch', 'x.exe')), '{"act":"uc-read","STAT":2}');
  const written = mailbox('Nosuch');
  assert.match(written, /<STAT>0<\/STAT>/);
  assert.match(written, /<Method>read<\/Method>/);
  ws.close();
});

test('the plug-in\'s status and the members of its answer, and no members of what is no object', { skip }, async () => {
  const ws = await connect(svc.port);
  assert.equal(await ws.ask(uc('stat3')), '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
  assert.equal(await ws.ask(uc('empty')), '{"act":"uc-empty","STAT":1}');
  assert.equal(await ws.ask(uc('notjson')), '{"act":"uc-notjson","STAT":1}');
  assert.equal(await get(`/uc/Other?ctrln=Probe&rap=probe&callback=cb`), 'cb({"act":"uc-Other","STAT":9,"ARG":"/other"})');
  ws.close();
});

test('a plug-in that never answers: the reply comes after the wait, and other requests are served meanwhile', { skip }, async () => {
  const slow = await connect(svc.port);
  const other = await connect(svc.port);
  const order = [];
  const started = Date.now();
  const silent = slow.ask(uc('silent', 'Quiet')).then((r) => { order.push('silent'); return r; });
  await waitForCall('Quiet', 'silent');
  const config = other.ask('act=config').then((r) => { order.push('config'); return r; });
  assert.equal(JSON.parse(await config).STAT, 1);
  // A call for another plug-in does not wait for this one.
  const probe = await connect(svc.port);
  const stat3 = probe.ask(uc('stat3', 'Other')).then((r) => { order.push('other plug-in'); return r; });
  assert.equal(await stat3, '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
  assert.equal(await silent, '{"act":"uc-silent","STAT":0}');
  assert.ok(Date.now() - started >= 8500, `the reply came after ${Date.now() - started} ms`);
  assert.deepEqual(order, ['config', 'other plug-in', 'silent']);
  for (const ws of [slow, other, probe]) ws.close();
});

test('two calls for one plug-in take turns and each gets its own answer', { skip }, async () => {
  const ws = await connect(svc.port);
  const order = [];
  const first = ws.ask(uc('echoa')).then((r) => { order.push('a'); return r; });
  await waitForCall('Probe', 'echoa');
  // The second comes while the first waits for its answer, over plain HTTP.
  const second = get(`/uc/echob?ctrln=Probe&rap=probe&callback=cb`).then((r) => { order.push('b'); return r; });
  assert.equal(await first, '{"act":"uc-echoa","STAT":1,"ARG":"/echoa","METHOD":"echoa"}');
  assert.equal(await second, 'cb({"act":"uc-echob","STAT":1,"ARG":"/echob","METHOD":"echob"})');
  assert.deepEqual(order, ['a', 'b']);
  ws.close();
});

test('a mailbox caught half written is no answer yet: the wait goes on to the answer', { skip }, async () => {
  const ws = await connect(svc.port);
  assert.equal(await ws.ask(uc('twostep')), '{"act":"uc-twostep","STAT":1,"ARG":"/twostep"}');
  ws.close();
});

test('an answer leaves the mailbox once read, and a call without an answer carries none of an earlier one', { skip }, async () => {
  const ws = await connect(svc.port);
  assert.equal(await ws.ask(uc('stat3', 'Late')), '{"act":"uc-stat3","STAT":3,"RSTAT":0}');
  assert.doesNotMatch(mailbox('Late'), /RSTAT/);

  // An answer that comes after its call was answered stays in the mailbox until the next call.
  assert.equal(await ws.ask(uc('late', 'Late')), '{"act":"uc-late","STAT":0}');
  await waitFor(() => mailbox('Late').includes('LATE'), 'the late answer');
  assert.equal(await ws.ask(uc('silent', 'Late')), '{"act":"uc-silent","STAT":0}');
  assert.doesNotMatch(mailbox('Late'), /LATE/);
  ws.close();
});

test('a plug-in that is a script sees its own path as $0 and finds its mailbox beside it', { skip }, async () => {
  const ws = await connect(svc.port);
  const reply = JSON.parse(await ws.ask(uc('where', 'Script', 'plugin.sh')));
  assert.deepEqual(reply, { act: 'uc-where', STAT: 1, ARG: '/where', DIR: fs.realpathSync(path.join(data, 'Script')) });
  ws.close();
});
