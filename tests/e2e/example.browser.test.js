'use strict';
// The example page of the documentation (docs/example.html), as it stands, in headless Chromium
// against the running service: it finds the service on the first of its ports that answers, lists
// the serial ports, shows a page scanned from SANE's test scanner, and says in the reference's
// words why a scan did not start or failed. The reference's fetch example runs in it as written.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { openPage } = require('./lib/browser');
const { scanimageSize, scannerRun } = require('./lib/scanner');
const { PORTS, getText } = require('./lib/service');
const { waitFor, SLOW_MS } = require('./lib/wait');

const DOCS = path.join(__dirname, '..', '..', 'docs');
const EXAMPLE = path.join(DOCS, 'example.html');
const REFERENCE = fs.readFileSync(path.join(DOCS, 'commands.md'), 'utf8');
const PROGRAM = 'Vevudu/VevuduMain';

// The reference's meaning of a start result: its row in "Results of starting a program".
function startMeaning(stat) {
  const section = REFERENCE.slice(REFERENCE.indexOf('## Results of starting a program'));
  return new RegExp(`^\\| ${stat} \\| (.+) \\|$`, 'm').exec(section)[1];
}
// The reference's meaning of an event that ends a scan run: the first sentence of its form's row.
function scanEndMeaning(stat) {
  const row = new RegExp(`^\\| \`\\{"act":"Vevudu-OnDataIn","STAT":${stat}[,}].*?\` \\| (.+) \\|$`, 'm').exec(REFERENCE);
  return row[1].split('. ')[0];
}
// The code of the fetch example, where the reference explains the request forms.
const FETCH_EXAMPLE = /From a page's script[^]*?```js\n([^]*?)```/.exec(REFERENCE)[1];

// The first port answers, but not as the service: the page has to go on to the next.
const HELD = PORTS[0];
const run = scannerRun(
  { options: { mode: 'Color', 'test-picture': '"Color pattern"' } },
  { held: [HELD], env: { ORVANE_SYSFS_ROOT: process.env.ORVANE_SYSFS_FIXTURE } },
);
const { skip } = run;
let impostor;
let browser;

before(async () => {
  if (skip) return;
  impostor = http.createServer((req, res) => { res.writeHead(404); res.end('not the service'); });
  await new Promise((resolve, reject) => {
    impostor.once('error', (e) => {
      // Without a network of its own the port may be held already, which serves as well.
      if (e.code !== 'EADDRINUSE') return reject(e);
      impostor = null;
      resolve();
    });
    impostor.listen(HELD, '0.0.0.0', resolve);
  });
  await run.start();
  browser = await openPage(EXAMPLE);
});

after(async () => {
  if (browser) await browser.close();
  await run.stop();
  if (impostor) impostor.close();
});

test('the example page finds the service, lists the serial ports and shows a scanned page', { skip }, async () => {
  const page = await browser.newPage('');

  await page.waitForFunction(() => !document.getElementById('service').textContent.startsWith('Looking'));
  assert.equal(await page.textContent('#service'), `The service answers on port ${run.svc.port}.`);
  await page.waitForFunction(() => document.querySelectorAll('#ports tr').length > 0);
  const ports = await page.$$eval('#ports tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  // The serial devices of the sysfs fixture, by the names they open by.
  assert.deepEqual(ports.map((p) => p[0]), ['ttyACM0', 'ttyAMA0', 'COM1', 'COM5', 'ttyUSB0']);
  assert.deepEqual(ports[4], ['ttyUSB0', 'USB2.0-Serial (ttyUSB0)', 'USB\\VID_1A86&PID_7523']);

  await page.click('#scan');
  await page.waitForFunction(() => {
    const img = document.getElementById('page');
    return !img.hidden && img.complete && img.naturalWidth > 0 && !document.getElementById('scan').disabled;
  }, null, { timeout: 60000 });
  assert.equal(await page.textContent('#scan-state'), 'page 1 scanned');
  const shown = await page.$eval('#page', (img) => ({ width: img.naturalWidth, height: img.naturalHeight }));
  // The page the default scanner gives at its own settings.
  assert.deepEqual(shown, scanimageSize(run.sane, 'test:0'));
});

test('the reference\'s fetch example runs as written in a page, where a GET reply is no JSON', { skip }, async () => {
  const page = await browser.newPage('');
  const text = 'from "the" page 中文';
  await getText(run.svc.port, `/tglobal/settxt?tfn=note&d=${encodeURIComponent(text)}`);
  const reply = await page.evaluate(async ({ code, port }) => {
    const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
    return new AsyncFunction('port', `${code}\nreturn reply;`)(port);
  }, { code: FETCH_EXAMPLE, port: run.svc.port });
  assert.deepEqual(Object.keys(reply), ['act', 'STAT', 'TEXT', 'DT']);
  assert.equal(reply.act, 'tglobal-gettxt');
  assert.equal(reply.STAT, 1);
  assert.equal(reply.TEXT, text);

  // The same request as a GET: its reply comes wrapped.
  const get = await page.evaluate(async (port) => {
    const response = await fetch(`http://127.0.0.1:${port}/tglobal/gettxt?tfn=note`);
    const body = await response.clone().text();
    try {
      await response.json();
      return { body, parsed: true };
    } catch {
      return { body, parsed: false };
    }
  }, run.svc.port);
  assert.equal(get.parsed, false);
  assert.match(get.body, /^\(\{"act":"tglobal-gettxt","STAT":1,.*\}\)$/);
});

test('the example page says in the reference\'s words why a scan did not start or failed', { skip }, async () => {
  const page = await browser.newPage('');
  await page.waitForFunction(() => !document.getElementById('scan').disabled);
  const scan = async () => {
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('scan').disabled, null, { timeout: 60000 });
    return page.textContent('#scan-state');
  };
  // The scanner program as the start finds it: missing, a folder, a link in a folder that others
  // may change (one in a folder only root changes is followed), a file others may change.
  const program = path.join(run.svc.programFolder, PROGRAM);
  const folder = path.dirname(program);
  const kept = `${program}.kept`;
  const starts = [
    { stat: 2, place() {} },
    { stat: 13, place() { fs.mkdirSync(program); } },
    { stat: 40, place() { fs.symlinkSync(kept, program); fs.chmodSync(folder, 0o757); } },
    { stat: 1, place() { fs.copyFileSync(kept, program); fs.chmodSync(program, 0o757); } },
  ];
  fs.renameSync(program, kept);
  try {
    for (const { stat, place } of starts) {
      place();
      try {
        assert.equal(await scan(), `the scanner program did not start: ${startMeaning(stat)} (STAT ${stat})`);
      } finally {
        fs.chmodSync(folder, 0o755);
        fs.rmSync(program, { recursive: true, force: true });
      }
    }
  } finally {
    fs.renameSync(kept, program);
  }

  // A run that fails: SANE's test backend set to no devices crashes the program that asks it for them.
  await waitFor(() => run.svc.programPids(PROGRAM).length === 0, 'the last run\'s program to end', SLOW_MS);
  run.sane.setOptions({ number_of_devices: '0' });
  try {
    assert.equal(await scan(), `${scanEndMeaning(-1)} (STAT -1)`);
  } finally {
    run.sane.setOptions({});
  }
  // STAT 3 ends only a camera run, which this page does not start: the event as the service sends it.
  await page.evaluate(() => onScanEvent({ act: 'Vevudu-OnDataIn', STAT: 3, TSTAT: 0, CIMG: '' }));
  assert.equal(await page.textContent('#scan-state'), `${scanEndMeaning(3)} (STAT 3)`);
});
