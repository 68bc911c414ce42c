'use strict';
// What a request of the largest size used comes back once it has been answered: after a burst of
// them, one after another on new connections, over plain HTTP and over WebSocket, the service's
// resident memory returns close to where it was before, within the time its allocator takes to
// give freed memory back (a trim every 30 s).
//
// Under AddressSanitizer, the test command's build, freed blocks wait in a quarantine (256 MiB by
// default) before they go back to the system, and the service's own trim does nothing (the
// sanitizer has its own allocator). The service runs here with a small quarantine, so what it
// keeps shows in either build. The bound leaves room for the quarantine and the sanitizer's
// caches (up to some 50 MiB after such a burst), and lies far below what a burst leaves behind
// when each connection slot keeps its last request (some 48 MiB each). bench/core/memory-bench.js
// measures the release build's figures.
const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./lib/service');
const large = require('./lib/large');

// Each request comes on a new connection, which takes the next connection slot: slots that kept
// their last request would hold far more than the bound after this many.
const GETMAC_BURST = 24;
const SETTXT_BURST = 12;
const WS_BURST = 6;
const HELD_MIB = 128;
// The trim runs every 30 s; the rest is room for a machine that is busy with other work.
const TRIM_WAIT_MS = 45000;

// A service of its own for each burst, so that what one leaves behind is not blamed on another.
let svc;
let idle;
beforeEach(async () => {
  const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':');
  svc = await startService({ env: { ASAN_OPTIONS: asan } });
  // One small request of each kind first: what the first request sets up for good is no burst's.
  await large.post(svc.port, '/tglobal/getmac', Buffer.from('n=0'));
  const ws = await large.socket(svc.port, 'WARM');
  await ws.ask(Buffer.from('act=tglobal-gettxt&tfn=none'));
  ws.terminate();
  await large.sleep(500);
  idle = large.rssMiB(svc.child.pid);
});
afterEach(async () => { await svc.stop(); });

async function burstOf(count, ask) {
  for (let i = 0; i < count; i++) {
    const reply = await ask(i);
    assert.ok(large.answered(reply), `request ${i}: ${reply && reply.slice(0, 80)}`);
  }
}

const bursts = [
  { name: `plain HTTP: ${GETMAC_BURST} getmac with a body of 16 MiB`, run: () => burstOf(GETMAC_BURST, large.kinds.getmac(svc.port)) },
  { name: `plain HTTP: ${SETTXT_BURST} settxt of 16 MiB texts`, run: () => burstOf(SETTXT_BURST, large.kinds.settxt(svc.port)) },
  {
    name: `WebSocket: ${WS_BURST} settxt messages of 16 MiB, each on a new connection, and ${WS_BURST} on one`,
    run: async () => {
      await burstOf(WS_BURST, large.kinds.settxtMessage(svc.port));
      const ws = await large.wsSettxt(svc.port, 'ONE');
      try {
        await burstOf(WS_BURST, ws.ask);
      } finally {
        ws.close();
      }
    },
  },
];

for (const burst of bursts) {
  test(`${burst.name}: the memory comes back`, { timeout: 240000 }, async () => {
    await burst.run();
    const held = large.rssMiB(svc.child.pid);
    const back = await large.settle(svc.child.pid, idle + HELD_MIB, TRIM_WAIT_MS);
    console.log(`idle ${idle.toFixed(0)} MiB, at the last reply ${held.toFixed(0)} MiB, ` +
      `${back.rss.toFixed(0)} MiB ${(back.ms / 1000).toFixed(1)} s later`);
    assert.ok(back.rss <= idle + HELD_MIB,
      `${back.rss.toFixed(0)} MiB resident ${TRIM_WAIT_MS / 1000} s after the burst, idle ${idle.toFixed(0)} MiB`);
  });
}
