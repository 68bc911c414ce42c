'use strict';
// "select" shows the scanner program's source dialog on the desktop; the user chooses with the
// keyboard (real X input through xdotool) and the next scan of the default source uses the choice.
// The service runs without a locale, as systemd starts it on a system that has none: the dialog
// still carries its Chinese name.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { waitFor, SLOW_MS } = require('./lib/wait');
const {
  connectPage, jpegSize, putPnmPage, removePnmPage, scanimageSize, scannerRun,
} = require('./lib/scanner');

const run = scannerRun({ backends: ['test', 'pnm'] }, { withoutLocale: true });
const { skip } = run;
let page;
let choiceFile;
let shots;

before(async () => {
  if (skip) return;
  await run.start();
  // Where the program keeps the desktop user's choice; an earlier run's choice must not count.
  choiceFile = path.join(run.desktop.user.home, '.config', 'orvane', 'scanner.cfg');
  fs.rmSync(choiceFile, { force: true });
  putPnmPage({ qr: false });
  page = await connectPage(run.svc.port, 'SELECTPAGE');
  shots = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-select-'));
});

after(async () => {
  if (page) page.close();
  await run.stop();
  if (choiceFile) fs.rmSync(choiceFile, { force: true });
  if (shots) fs.rmSync(shots, { recursive: true, force: true });
  removePnmPage();
});

// The size of the page a scan of the default source brings.
async function scanDefault() {
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 1, SSI: -1 })).STAT, 0);
  const e = await page.event();
  assert.equal(e.Page, 0);
  await page.event(); // the end of the run
  return jpegSize(Buffer.from(e.CIMG, 'base64'));
}

// The page size each kind of source gives: the file reader scans the 600 x 800 page file.
const sizeOf = (source) => (source.startsWith('pnm') ? { width: 600, height: 800 } : scanimageSize(run.sane, source));

test('the source chosen in the dialog becomes the default source', { skip }, async () => {
  const { SLIST: sources } = await page.request({ act: 'vevudu-getlist' });
  assert.equal(sources.length, 4);
  const first = sources[0];
  const last = sources[sources.length - 1];
  assert.notEqual(first.slice(0, 3), last.slice(0, 3)); // two kinds of page tell them apart
  assert.deepEqual(await scanDefault(), sizeOf(first));

  assert.deepEqual(await page.request({ act: 'vevudu-select' }), { act: 'vevudu-select', STAT: 0 });
  const dialog = await run.desktop.waitForWindow('选择扫描仪');
  run.desktop.xdotool('windowactivate', '--sync', dialog);
  run.desktop.screenshot(path.join(shots, 'dialog.png'));
  assert.ok(fs.statSync(path.join(shots, 'dialog.png')).size > 0);
  // The list has the keyboard: the last source, then Enter for the dialog's default button.
  run.desktop.xdotool('key', '--clearmodifiers', 'End');
  run.desktop.xdotool('key', '--clearmodifiers', 'Return');
  await waitFor(() => fs.existsSync(choiceFile) && fs.readFileSync(choiceFile, 'latin1').includes(last),
    'the saved choice', SLOW_MS);
  assert.equal(fs.statSync(choiceFile).uid, run.desktop.user.uid);
  // The program has done its job once it gives up its lock.
  const lock = path.join(run.svc.drive, 'VevuduTemp', 'VevuduMain.lock');
  await waitFor(() => spawnSync('flock', ['-n', lock, 'true']).status === 0, 'the program\'s end', SLOW_MS);

  assert.deepEqual(await scanDefault(), sizeOf(last));
});
