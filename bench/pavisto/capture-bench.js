'use strict';
// Screen-capture figures of the running service on a desktop of its own (Xvfb, openbox and a
// session of the test account, as whom the service starts the capture program), in one run:
//   tests/support/isolated-net.sh node bench/pavisto/capture-bench.js [build folder]
// (as root; default build/release, then build/rel; build it with -DCMAKE_BUILD_TYPE=Release).
// Uses the folder's bin/Orvane and bin/Pavisto/Pavisto, the packages of tests/e2e (npm ci there)
// and ImageMagick. The screen shows a photograph-like picture, so that encoding has work to do.
//   (a) whole screen (MODE 2, JPEG): from the request on a WebSocket to the event at the page,
//       beside ImageMagick's "import -window root" writing a JPEG of the same screen, alternately,
//       ROUNDS times each. Our figure includes the program's start and its 300 ms pause; it is
//       also given less the pause, and without both, counted from the moment the program reports
//       it has started (STAT 1 in PVX.cfg) and less the pause.
//   (b) web page (MODE 3) of a 1200 x 3000 page whose script places coloured bands, from the
//       request to the event, beside headless Chromium's full-page JPEG screenshot of the same
//       page (playwright-core), with the browser's start and without it.
// Target: medians at most twice the comparison's.
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { createRequire } = require('node:module');

const root = path.join(__dirname, '..', '..');
const e2e = path.join(root, 'tests', 'e2e');
const requireE2e = createRequire(path.join(e2e, 'package.json'));
const WebSocket = requireE2e('ws');
const { chromium } = requireE2e('playwright-core');
const { startDesktop } = require(path.join(e2e, 'lib', 'desktop'));
const { startService } = require(path.join(e2e, 'lib', 'service'));

const ROUNDS = 10;
const PAGE_ROUNDS = 5;
const PAUSE_MS = 300;

function findBuild() {
  const candidates = [process.argv[2], path.join(root, 'build/release'), path.join(root, 'build/rel')];
  const found = candidates.find((p) => p && fs.existsSync(path.join(p, 'bin', 'Pavisto', 'Pavisto')));
  if (!found) throw new Error('no build folder with bin/Pavisto/Pavisto; build a Release tree or pass its folder');
  return found;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (x) => `${x.toFixed(0)} ms`;
const sleep = (t) => new Promise((r) => setTimeout(r, t));

function bandsPage() {
  return `<!doctype html><html><head><style>html,body{margin:0;padding:0}
body{width:1200px;height:3000px;background:#fff;font:16px sans-serif}</style></head><body><script>
addEventListener('load', function () { var c = ['#dc0000','#00aa00','#0000dc','#dcdc00','#00c8c8','#c800c8'];
  for (var y = 0, i = 0; y < 3000; y += 500, i++) { var d = document.createElement('div');
    d.style.cssText = 'position:absolute;left:0;width:1200px;height:500px;top:' + y + 'px;background:' + c[i % 6];
    d.textContent = 'Band ' + i; document.body.appendChild(d); } });
</script></body></html>`;
}

async function openSocket(port) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/BENCH`);
  const messages = [];
  const waiters = [];
  ws.on('message', (d) => { messages.push(JSON.parse(d.toString())); for (const w of waiters.splice(0)) w(); });
  await once(ws, 'open');
  ws.next = () => new Promise((resolve) => {
    const check = () => (messages.length ? resolve(messages.shift()) : waiters.push(check));
    check();
  });
  return ws;
}

// One capture: total time from the request to the event, and when STAT 1 appeared.
async function capture(ws, cfgFile, query) {
  const t0 = performance.now();
  let started = null;
  const watch = setInterval(() => {
    if (started === null) {
      try {
        if (/^STAT=1\r$/m.test(fs.readFileSync(cfgFile, 'latin1'))) started = performance.now();
      } catch { /* not there yet */ }
    }
  }, 2);
  ws.send(`act=pavisto-capture&${query}`);
  const reply = await ws.next();
  if (reply.STAT !== 0) throw new Error(`capture refused: ${JSON.stringify(reply)}`);
  const event = await ws.next();
  const t1 = performance.now();
  clearInterval(watch);
  if (event.CSTAT < 3 || !event.CIMG) throw new Error(`no picture: CSTAT ${event.CSTAT}`);
  return { total: t1 - t0, afterStart: started === null ? NaN : t1 - started };
}

function timed(fn) {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

async function main() {
  const build = findBuild();
  process.env.ORVANE_SERVICE_BIN = path.join(build, 'bin', 'Orvane');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-capture-bench-'));
  const desktop = await startDesktop();
  const svc = await startService({
    env: desktop.serviceEnv, programs: { 'Pavisto/Pavisto': path.join(build, 'bin', 'Pavisto', 'Pavisto') },
  });
  const pages = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(bandsPage()); });
  pages.listen(0, '127.0.0.1');
  await once(pages, 'listening');
  const pageUrl = `http://127.0.0.1:${pages.address().port}/bands`;
  try {
    const backdrop = path.join(tmp, 'backdrop.png');
    execFileSync('convert', ['-size', '1280x720', '-seed', '7', 'plasma:fractal', backdrop]);
    // display sets the root window's picture and then ends with status 1 all the same.
    spawnSync('display', ['-window', 'root', backdrop], { env: desktop.clientEnv });
    const cfg = path.join(svc.drive, 'Pavisto', 'PVX.cfg');
    const ws = await openSocket(svc.port);

    await capture(ws, cfg, 'MODE=2&picType=jpg'); // warms the caches
    const ours = [];
    const imports = [];
    for (let i = 0; i < ROUNDS; i += 1) {
      ours.push(await capture(ws, cfg, 'MODE=2&picType=jpg'));
      imports.push(timed(() => execFileSync('import', ['-window', 'root', '-quality', '90', path.join(tmp, 'i.jpg')],
        { env: desktop.clientEnv })));
    }
    const total = median(ours.map((o) => o.total));
    const unpaused = median(ours.map((o) => o.total - PAUSE_MS));
    const bare = median(ours.map((o) => o.afterStart - PAUSE_MS));
    const imp = median(imports);
    console.log('(a) whole screen 1280 x 720, JPEG, medians of', ROUNDS);
    console.log(`    request to event:                 ${ms(total)}   ratio to import ${(total / imp).toFixed(2)}`);
    console.log(`    without the pause:                ${ms(unpaused)}   ratio to import ${(unpaused / imp).toFixed(2)}`);
    console.log(`    without program start and pause:  ${ms(bare)}   ratio to import ${(bare / imp).toFixed(2)}`);
    console.log(`    import -window root (JPEG):       ${ms(imp)}`);

    await capture(ws, cfg, `MODE=3&CURL=${encodeURIComponent(pageUrl)}`);
    const pageRuns = [];
    const withLaunch = [];
    const warm = [];
    const profile = fs.mkdtempSync(path.join(tmp, 'chromium-'));
    const args = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
    for (let i = 0; i < PAGE_ROUNDS; i += 1) {
      pageRuns.push(await capture(ws, cfg, `MODE=3&CURL=${encodeURIComponent(pageUrl)}`));
      let t0 = performance.now();
      const browser = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true, args });
      let page = await browser.newPage();
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.goto(pageUrl, { waitUntil: 'load' });
      await page.screenshot({ fullPage: true, type: 'jpeg', quality: 90, path: path.join(tmp, 'c.jpg') });
      withLaunch.push(performance.now() - t0);
      await page.close();
      t0 = performance.now();
      page = await browser.newPage();
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.goto(pageUrl, { waitUntil: 'load' });
      await page.screenshot({ fullPage: true, type: 'jpeg', quality: 90, path: path.join(tmp, 'c.jpg') });
      warm.push(performance.now() - t0);
      await browser.close();
    }
    const page = median(pageRuns.map((o) => o.total));
    const pageBare = median(pageRuns.map((o) => o.afterStart));
    const cl = median(withLaunch);
    const cw = median(warm);
    console.log('(b) web page 1200 x 3000, JPEG, medians of', PAGE_ROUNDS);
    console.log(`    request to event:                     ${ms(page)}   ratio to Chromium with its start ${(page / cl).toFixed(2)}`);
    console.log(`    from the program's start report:      ${ms(pageBare)}   ratio to Chromium without its start ${(pageBare / cw).toFixed(2)}`);
    console.log(`    Chromium, start + load + screenshot:  ${ms(cl)}`);
    console.log(`    Chromium, load + screenshot:          ${ms(cw)}`);
    ws.close();
  } finally {
    pages.close();
    await svc.stop();
    await desktop.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
