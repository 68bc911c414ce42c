'use strict';
// The scanner over plain HTTP (curl): a page without a WebSocket collects the run's events through
// "cgevents", one at a time.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { jpegSize, scanimageSize, scannerRun } = require('./lib/scanner');

const run = scannerRun();
const { skip } = run;

before(async () => {
  if (!skip) await run.start();
});

after(() => run.stop());

// GET through curl; the reply is JSON in parentheses.
function get(pathname, params = {}) {
  const query = new URLSearchParams(params).toString();
  const url = `http://127.0.0.1:${run.svc.port}${pathname}${query ? '?' + query : ''}`;
  return new Promise((resolve, reject) => {
    execFile('curl', ['-sS', '--max-time', '20', url], { maxBuffer: 1 << 26 }, (err, stdout, stderr) => {
      if (err) return reject(new Error(stderr || err.message));
      assert.match(stdout, /^\(.*\)$/s);
      resolve(JSON.parse(stdout.slice(1, -1)));
    });
  });
}

// The events "cgevents" hands out until the run's end, polled as a page polls.
async function collectRun(id) {
  const events = [];
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    const polled = await get('/cgevents', { evs: 'Vevudu-OnDataIn', OVLID: id });
    assert.equal(polled.STAT, 1);
    assert.ok(polled.EVDS.length <= 1, 'at most one event waits');
    events.push(...polled.EVDS);
    if (polled.EVDS.length && polled.EVDS[0].Page === undefined) return events;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the run did not end');
}

test('a polling page lists the sources and scans the feeder, one event per poll', { skip }, async () => {
  const id = (await get('/config')).OVLID;
  const list = await get('/vevudu/getlist', { OVLID: id });
  assert.deepEqual(list, { act: 'vevudu-getlist', STAT: 0, SLIST: ['test:0', 'test:1'] });

  const started = await get('/vevudu/scan', { MODE: 2, SSI: 1, RESOLUTION: 75, OVLID: id });
  assert.deepEqual(started, { act: 'vevudu-scan', STAT: 0 });
  const events = await collectRun(id);
  const expected = scanimageSize(run.sane, 'test:1', ['--resolution', '75']);
  assert.equal(events.length, 11);
  events.slice(0, 10).forEach((e, n) => {
    assert.equal(e.act, 'Vevudu-OnDataIn');
    assert.equal(e.Page, n);
    assert.equal(e.STAT, 2);
    assert.deepEqual(jpegSize(Buffer.from(e.CIMG, 'base64')), expected);
  });
  assert.equal(events[10].STAT, 2);
  assert.ok(events[10].TSTAT < 6);
});

test('over HTTP too a source beyond the list ends the run with STAT -1', { skip }, async () => {
  const id = (await get('/config')).OVLID;
  assert.equal((await get('/vevudu/scan', { SSI: 21, OVLID: id })).STAT, 0);
  assert.deepEqual(await collectRun(id), [{ act: 'Vevudu-OnDataIn', STAT: -1 }]);
});
