'use strict';
// Waiting for the effect of a step: a state the test can look at, never a fixed pause.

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

module.exports = { waitFor };
