'use strict';
// Waiting for the effect of a step: a state the test can look at, never a fixed pause.
const readline = require('node:readline');

// The most a wait may last for what a busy machine (other test runs on every core) may take long
// to do and what the test does not time: a program's start or end, a window, a step of the set-up.
// A wait ends as soon as what it waits for is there: this bound only ends one that would never end.
const SLOW_MS = 120000;

// Waits until `check()` gives a truthy value (or a promise of one), looking every `every` ms for at
// most `ms`; that value. `what` names the awaited effect in the failure.
async function waitFor(check, what, ms = 15000, every = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const result = await check();
    if (result) return result;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// The lines of a stream as they come (`seen`); waitFor gives the first line that matches, once it
// is there (a line that must come: by default it is waited for as long as SLOW_MS).
function lines(stream) {
  const seen = [];
  let waiters = [];
  readline.createInterface({ input: stream }).on('line', (line) => {
    seen.push(line);
    waiters = waiters.filter((w) => !w(line));
  });
  return {
    seen,
    waitFor(pattern, ms = SLOW_MS) {
      const found = seen.find((s) => pattern.test(s));
      if (found !== undefined) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no line ${pattern} in:\n${seen.join('\n')}`)), ms);
        waiters.push((line) => {
          if (!pattern.test(line)) return false;
          clearTimeout(timer);
          resolve(line);
          return true;
        });
      });
    },
  };
}

module.exports = { waitFor, lines, SLOW_MS };
