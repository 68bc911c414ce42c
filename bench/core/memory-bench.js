'use strict';
// The service program's memory around requests of the largest size it takes, in one run:
//   tests/support/isolated-net.sh node bench/core/memory-bench.js [build folder] [section...]
// (default build folder: build/release; it needs bin/Orvane and lib/libZorlin.so; build it with
// -DCMAKE_BUILD_TYPE=Release). Needs tests/e2e/node_modules (npm ci there).
// Sections (all by default), each on a service of its own:
//   settxt   - 60 plain HTTP "settxt" of 16 MiB bodies under three names in turn, one after another,
//              each on a new connection;
//   getmac   - 60 plain HTTP "getmac" with a 16 MiB body, likewise;
//   ws       - 30 WebSocket messages of 16 MiB ("settxt"), each on a new WebSocket;
//   mixed    - the 60 "getmac" bodies, then the 30 WebSocket messages;
//   parallel - 50 plain HTTP "getmac" with a 16 MiB body at once (as many as there are connection
//              slots), then 8 WebSockets sending a 16 MiB message at once.
// Each prints the resident memory (RSS) at idle, after some of the requests, at the peak (the
// kernel's high-water mark, reset after the idle reading), right after the last request and then
// each 5 s for 40 s, and how long after the last request it was back within 64 MiB of idle.
// Targets: back within 64 MiB of idle within 35 s; a peak of at most idle + 256 MiB for one
// request at a time.
const large = require('../../tests/e2e/lib/large');
const { startService, sleep, runSections } = require('../support/service');

const AFTER_MS = 40000;
const BACK_WITHIN_MIB = 64;

const mib = (x) => `${x.toFixed(0)}`;

// Runs `work(svc, mark)` on a fresh service; mark(label) notes the RSS at that point. Then watches
// the memory come back.
async function measure(build, name, work) {
  const svc = await startService(build);
  const pid = svc.child.pid;
  try {
    await sleep(1000);
    const idle = large.rssMiB(pid);
    large.resetPeak(pid);
    const marks = [];
    const mark = (label) => marks.push(`${label}: ${mib(large.rssMiB(pid))}`);
    const t0 = Date.now();
    const outcome = await work(svc, mark);
    const busySeconds = (Date.now() - t0) / 1000;
    const peak = large.peakMiB(pid);
    const end = large.rssMiB(pid);
    const after = [];
    let backAt = end <= idle + BACK_WITHIN_MIB ? 0 : null;
    const t1 = Date.now();
    for (let next = 5000; Date.now() - t1 < AFTER_MS;) {
      await sleep(250);
      const rss = large.rssMiB(pid);
      const since = Date.now() - t1;
      if (backAt === null && rss <= idle + BACK_WITHIN_MIB) backAt = since;
      if (since >= next) {
        after.push(`${next / 1000} s: ${mib(rss)}`);
        next += 5000;
      }
    }
    console.log(`${name}: ${outcome} in ${busySeconds.toFixed(1)} s`);
    console.log(`  RSS MiB: idle ${mib(idle)}; ${marks.join(', ')}; peak ${mib(peak)}; ` +
      `at the last reply ${mib(end)}`);
    console.log(`  after the last reply, MiB: ${after.join(', ')}; within ${BACK_WITHIN_MIB} MiB of idle ` +
      `${backAt === null ? `not within ${AFTER_MS / 1000} s` : `after ${(backAt / 1000).toFixed(1)} s`}`);
  } finally {
    await svc.stop();
  }
}

const MARKS = new Set([1, 10, 20, 40, 60]);

// `count` requests of one kind, one after another; resolves "<answered> of <count> answered".
async function inTurn(count, ask, mark, label) {
  let answered = 0;
  for (let i = 0; i < count; i++) {
    const reply = await ask(i);
    if (large.answered(reply)) answered++;
    if (MARKS.has(i + 1)) mark(`${label} ${i + 1}`);
  }
  return `${answered} of ${count} answered`;
}

const sections = {
  settxt: (build) => measure(build, 'settxt, 60 x 16 MiB over plain HTTP', (svc, mark) =>
    inTurn(60, large.kinds.settxt(svc.port), mark, 'after')),

  getmac: (build) => measure(build, 'getmac with a 16 MiB body, 60 x over plain HTTP', (svc, mark) =>
    inTurn(60, large.kinds.getmac(svc.port), mark, 'after')),

  ws: (build) => measure(build, 'settxt, 30 WebSocket messages of 16 MiB', (svc, mark) =>
    inTurn(30, large.kinds.settxtMessage(svc.port), mark, 'ws')),

  mixed: (build) => measure(build, '60 getmac bodies of 16 MiB, then 30 WebSocket messages of 16 MiB',
    async (svc, mark) => {
      const http = await inTurn(60, large.kinds.getmac(svc.port), mark, 'getmac');
      const ws = await inTurn(30, large.kinds.settxtMessage(svc.port), mark, 'ws');
      return `${http}, then ${ws}`;
    }),

  parallel: (build) => measure(build, '50 getmac bodies of 16 MiB at once, then 8 WebSocket messages of 16 MiB at once',
    async (svc, mark) => {
      const getmac = large.kinds.getmac(svc.port);
      const http = await Promise.all(Array.from({ length: 50 }, (_, i) => getmac(i)));
      mark('after the 50');
      const sockets = await Promise.all(Array.from({ length: 8 }, (_, i) => large.wsSettxt(svc.port, `PAR${i}`)));
      const ws = await Promise.all(sockets.map((s, i) => s.ask(i)));
      for (const s of sockets) s.close();
      const ok = (replies) => replies.filter(large.answered).length;
      return `${ok(http)} of 50 plain HTTP and ${ok(ws)} of 8 WebSocket answered`;
    }),
};

runSections(sections);
