'use strict';
// How long a QR code that appears in front of the camera takes to reach the page as an event:
//   tests/support/isolated-net.sh node bench/camera/qr-latency.js [build folder]
// (default build/release; build it with -DCMAKE_BUILD_TYPE=Release; needs root for the desktop
// session, and the ws package of tests/e2e: npm ci there). The service runs as the service manager
// starts it, with the camera program in a desktop session (Xvfb and openbox) and one 1280 x 720
// virtual camera showing a blank picture. Each of 10 rounds starts a QR-mode run over a WebSocket,
// waits for the window and a random part of a decode tick, then renames a picture with a QR code
// over the camera's picture and times the event that carries the code. Target: median within
// 1.2 s (the 700 ms decode tick, the service's 200 ms poll and a margin).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const e2e = path.join(root, 'tests', 'e2e', 'lib');
const ROUNDS = 10;
const TEXT = '二维码延迟测试 bench';

function findBuild() {
  const candidates = [process.argv[2], path.join(root, 'build/release')];
  const found = candidates.find((p) => p && fs.existsSync(path.join(p, 'bin', 'Vevudu', 'VevuduMain')));
  if (!found) throw new Error('no build folder with bin/Orvane and bin/Vevudu/VevuduMain; build a Release tree or pass its folder');
  return path.resolve(found);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const build = findBuild();
  process.env.ORVANE_SERVICE_BIN = path.join(build, 'bin', 'Orvane');
  const { startService } = require(path.join(e2e, 'service'));
  const { startDesktop } = require(path.join(e2e, 'desktop'));
  const { connectPage } = require(path.join(e2e, 'scanner'));

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-qr-bench-'));
  fs.chmodSync(dir, 0o755);
  const camera = path.join(dir, 'cameras', 'cam');
  fs.mkdirSync(camera, { recursive: true, mode: 0o755 });
  fs.chmodSync(path.join(dir, 'cameras'), 0o755);
  fs.writeFileSync(path.join(camera, 'camera.txt'), 'name=Bench Camera\nformat=MJPG 1280 720\n', { mode: 0o644 });
  const blank = path.join(dir, 'blank.jpg');
  const coded = path.join(dir, 'coded.jpg');
  execFileSync('convert', ['-size', '1280x720', 'xc:#d8d8d0', blank]);
  execFileSync('qrencode', ['-o', path.join(dir, 'code.png'), '-s', '8', '-m', '2', TEXT]);
  execFileSync('convert', ['-size', '1280x720', 'xc:#d8d8d0', path.join(dir, 'code.png'), '-gravity', 'center',
    '-composite', coded]);
  const show = (file) => {
    const next = path.join(camera, '.next.jpg');
    fs.copyFileSync(file, next);
    fs.chmodSync(next, 0o644);
    fs.renameSync(next, path.join(camera, '0.jpg'));
  };
  show(blank);

  const desktop = await startDesktop();
  const svc = await startService({
    env: { ...desktop.serviceEnv, ORVANE_VIRTUAL_CAMERAS: path.join(dir, 'cameras') },
    programs: { 'Vevudu/VevuduMain': path.join(build, 'bin', 'Vevudu', 'VevuduMain') },
  });
  const page = await connectPage(svc.port, 'QRBENCH');
  const times = [];
  try {
    for (let round = 0; round < ROUNDS; round++) {
      show(blank);
      const reply = await page.request({ act: 'vevudu-scan', MODE: 3, QRCODE: 1 });
      if (reply.STAT !== 0) throw new Error(`scan not started: ${JSON.stringify(reply)}`);
      await desktop.waitForWindow('二维码识别中');
      await sleep(1000 + Math.random() * 700);
      const shown = process.hrtime.bigint();
      show(coded);
      const e = await page.event(10000);
      const ms = Number(process.hrtime.bigint() - shown) / 1e6;
      if (e.QRCODE?.[0] !== TEXT) throw new Error(`unexpected event ${JSON.stringify(e).slice(0, 200)}`);
      times.push(ms);
      await page.event(10000); // the end of the run
      for (let i = 0; i < 100; i++) {
        try {
          desktop.xdotool('search', '--onlyvisible', '--name', '二维码识别中');
        } catch {
          break;
        }
        await sleep(50);
      }
      await sleep(200);
    }
  } finally {
    page.close();
    await svc.stop();
    await desktop.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  times.sort((a, b) => a - b);
  const median = (times[4] + times[5]) / 2;
  console.log(`QR code in front of the camera to the page's event, ${ROUNDS} rounds: median ${median.toFixed(0)} ms, ` +
    `fastest ${times[0].toFixed(0)} ms, slowest ${times[times.length - 1].toFixed(0)} ms (target: median <= 1200 ms)`);
}

main().catch((e) => { console.error(e); process.exit(1); });
