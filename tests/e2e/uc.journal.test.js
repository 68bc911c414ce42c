'use strict';
// The service's journal under a page that names another missing plug-in program on every "uc"
// call: the failed starts are counted by their kind, so the journal gains a few lines, one of
// them with the count, instead of one line a call.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./lib/service');
const { connect } = require('./lib/wsclient');

const CALLS = 300;
const REPEAT_WINDOW_MS = 30000; // the journal's

test('calls naming different missing programs leave a few journal lines, one counting them', async () => {
  const svc = await startService();
  const began = Date.now();
  let windows;
  try {
    const ws = await connect(svc.port);
    for (let i = 0; i < CALLS; i++) {
      assert.equal(await ws.ask(`act=uc-read&ctrln=Missing&rap=x${i}.exe`), '{"act":"uc-read","STAT":2}');
    }
    ws.close();
    windows = Math.ceil((Date.now() - began) / REPEAT_WINDOW_MS);
  } finally {
    await svc.stop();
  }
  // The stop writes the counts not yet written before its own line.
  await svc.journal.waitFor(/^Stopping on request$/);
  const failures = svc.journal.seen.filter((line) => line.startsWith('Cannot start'));
  // The first line, a summary for each window that ended meanwhile, and the one of the stop.
  assert.ok(failures.length >= 2 && failures.length <= windows + 1, `${windows} windows:\n${failures.join('\n')}`);
  assert.match(failures[0], /^Cannot start \/\S+\/DeduriVar\/Missing\/x0\.exe( as \S+)?: no such program file$/);
  let written = 1;
  let last;
  for (const summary of failures.slice(1)) {
    const m = /^Cannot start a program( as \S+)?: no such program file \((\d+) more of this kind, the last: Cannot start \/\S+\/x(\d+)\.exe( as \S+)?: no such program file\)$/.exec(summary);
    assert.ok(m, summary);
    written += Number(m[2]);
    last = Number(m[3]);
  }
  assert.equal(written, CALLS);
  assert.equal(last, CALLS - 1);
});
