'use strict';
// One page from a page's request to its event, beside scanimage of the same device and settings,
// in one run:
//   tests/support/isolated-net.sh node bench/scanner/scan-bench.js [build folder]
// (default: build/release; build it with -DCMAKE_BUILD_TYPE=Release). Needs root: like the
// end-to-end tests it runs the service with a desktop session of the test account (Xvfb, see
// tests/e2e/lib/desktop.js), which the service starts the scanner program in. Uses the folder's
// bin/Orvane and bin/Vevudu/VevuduMain, and the packages of tests/e2e (npm ci there).
//
// The device is SANE's test device test:0, colour, 300 dpi, 200 x 200 mm (2362 x 2362 pixels,
// 16 MB). Each round times scanimage writing the page to a file, and the service from the
// "vevudu-scan" request over a WebSocket to the page's event (program start, scan, BMP, the poll,
// JPEG, base64, the frame); the order alternates; the median of the ratios counts. Two settings
// of the device: delivering its data at the pace of a desktop flatbed scanner (about 5 MB/s, some
// 3 s a page), for which the target holds (at most 1.5), and delivering it at once, which shows
// the fixed costs of the system on their own (no target).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');

const root = path.join(__dirname, '..', '..');
const e2e = path.join(root, 'tests', 'e2e', 'lib');
const { startDesktop } = require(path.join(e2e, 'desktop'));
const { connectPage, saneConfig, startScannerService } = require(path.join(e2e, 'scanner'));

const ROUNDS = 5;
const PAGE = { mode: 'Color', resolution: '300', br_x: '200.0', br_y: '200.0', 'test-picture': '"Color pattern"' };
const SETTINGS = [
  {
    name: 'at a flatbed scanner\'s pace',
    options: { ...PAGE, 'read-limit': 'true', 'read-limit-size': '65536', 'read-delay': 'true', 'read-delay-duration': '40000' },
    target: 1.5,
  },
  {
    name: 'at once',
    options: { ...PAGE, 'read-limit': 'false', 'read-delay': 'false' },
  },
];

function findBuild() {
  const candidates = [process.argv[2], path.join(root, 'build/release')];
  const found = candidates.find((p) => p && fs.existsSync(path.join(p, 'bin', 'Vevudu', 'VevuduMain')));
  if (!found) throw new Error('no build folder with bin/Vevudu/VevuduMain; build a Release tree or pass its folder');
  return found;
}

async function timeScanimage(sane, out) {
  const start = process.hrtime.bigint();
  const child = spawn('scanimage', ['-d', 'test:0', '--format=pnm', '-o', out],
    { env: { ...process.env, SANE_CONFIG_DIR: sane.dir }, stdio: 'ignore' });
  const [code] = await once(child, 'exit');
  if (code !== 0) throw new Error(`scanimage failed: ${code}`);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

async function timeService(page) {
  const start = process.hrtime.bigint();
  const reply = await page.request({ act: 'vevudu-scan', MODE: 1, SSI: 0 });
  if (reply.STAT !== 0) throw new Error(`scan not started: ${reply.STAT}`);
  const e = await page.event(60000);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (e.Page !== 0 || !e.CIMG) throw new Error(`no page: ${JSON.stringify(e).slice(0, 200)}`);
  await page.event(60000); // the end of the run
  return { ms, jpegBytes: Buffer.from(e.CIMG, 'base64').length };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(sane, page, scratch, setting) {
  sane.setOptions(setting.options);
  await timeService(page); // warm caches on both sides once
  await timeScanimage(sane, path.join(scratch, 'page.pnm'));
  const ratios = [];
  for (let round = 0; round < ROUNDS; round++) {
    let plain;
    let ours;
    if (round % 2 === 0) {
      plain = await timeScanimage(sane, path.join(scratch, 'page.pnm'));
      ours = await timeService(page);
    } else {
      ours = await timeService(page);
      plain = await timeScanimage(sane, path.join(scratch, 'page.pnm'));
    }
    ratios.push(ours.ms / plain);
    console.log(`  round ${round + 1}: scanimage ${plain.toFixed(0)} ms, request to page event ${ours.ms.toFixed(0)} ms` +
      ` (JPEG ${(ours.jpegBytes / 1024).toFixed(0)} KiB), ratio ${(ours.ms / plain).toFixed(2)}`);
  }
  const target = setting.target ? ` (target at most ${setting.target})` : '';
  console.log(`device ${setting.name}: median ratio ${median(ratios).toFixed(2)}${target}`);
}

async function main() {
  const build = findBuild();
  process.env.ORVANE_SERVICE_BIN = path.join(build, 'bin', 'Orvane');
  process.env.ORVANE_VEVUDU_BIN = path.join(build, 'bin', 'Vevudu', 'VevuduMain');
  const desktop = await startDesktop();
  const sane = saneConfig({ options: PAGE });
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-scan-bench-'));
  const svc = await startScannerService(desktop, sane);
  const page = await connectPage(svc.port, 'BENCH');
  try {
    for (const setting of SETTINGS) {
      console.log(`device ${setting.name}:`);
      await measure(sane, page, scratch, setting);
    }
  } finally {
    page.close();
    await svc.stop();
    await desktop.stop();
    sane.remove();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
