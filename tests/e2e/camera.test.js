'use strict';
// The camera window end to end: a page on a WebSocket (npm ws) asks the running service for
// "vevudu-scan" with MODE 3; the service starts the program in a desktop session (Xvfb and
// openbox) where two virtual cameras play pictures; real X input (xdotool) chooses the camera,
// turns the picture, captures with Enter and closes the window with the window manager's close.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { desktopAvailable, startDesktop } = require('./lib/desktop');
const { startService } = require('./lib/service');
const { connectPage, gbkCode, jpegSize } = require('./lib/scanner');
const { decode, pixel, near } = require('./lib/pictures');
const { waitFor, SLOW_MS } = require('./lib/wait');

const skip = desktopAvailable() ? false : 'needs root for a desktop session';

const WIDTH = 320;
const HEIGHT = 240;
const QR_TEXT = '摄像头扫码："中文"测试\\ok';
const TITLE = '抓取图像';
const QR_TITLE = '二维码识别中...';

// The desk camera's picture: four quarters of distinct colours, so that a turn shows.
function quarterColour(x, y) {
  const top = y < HEIGHT / 2;
  const left = x < WIDTH / 2;
  if (top) return left ? [230, 30, 30] : [30, 200, 30];
  return left ? [30, 30, 230] : [240, 220, 20];
}

// A 24-bit BMP file of the picture `colourAt(x, y)` gives.
function bmp(width, height, colourAt) {
  const stride = (width * 3 + 3) & ~3;
  const out = Buffer.alloc(54 + stride * height);
  out.write('BM', 0, 'latin1');
  out.writeUInt32LE(out.length, 2);
  out.writeUInt32LE(54, 10);
  out.writeUInt32LE(40, 14);
  out.writeInt32LE(width, 18);
  out.writeInt32LE(height, 22);
  out.writeUInt16LE(1, 26);
  out.writeUInt16LE(24, 28);
  out.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colourAt(x, y);
      const at = 54 + (height - 1 - y) * stride + x * 3;
      out[at] = b;
      out[at + 1] = g;
      out[at + 2] = r;
    }
  }
  return out;
}

// A third camera, last in the list, whose name is longer than the exchange file keeps; it plays
// one colour.
const LONG_NAME = '长名字摄像头 ' + 'x'.repeat(300);
const LONG_COLOUR = [200, 40, 200];

// The cameras in a folder the desktop user can read: "Desk Camera" plays the quarters, "USB2.0 ZM
// Camera" (the one chosen when nothing is saved) a QR code of QR_TEXT on white, and the camera
// named LONG_NAME its colour.
function makeCameras() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-cameras-'));
  fs.chmodSync(dir, 0o755);
  const desk = path.join(dir, 'desk');
  const zm = path.join(dir, 'zm');
  for (const folder of [desk, zm]) fs.mkdirSync(folder, { mode: 0o755 });
  const write = (file, content) => fs.writeFileSync(file, content, { mode: 0o644 });
  write(path.join(desk, 'camera.txt'), `name=Desk Camera\nformat=RGB3 ${WIDTH} ${HEIGHT}\n`);
  write(path.join(desk, 'quarters.bmp'), bmp(WIDTH, HEIGHT, quarterColour));
  write(path.join(zm, 'camera.txt'), `name=USB2.0 ZM Camera\nformat=RGB3 ${WIDTH} ${HEIGHT}\n`);
  const code = path.join(dir, 'code.png');
  execFileSync('qrencode', ['-o', code, '-s', '5', '-m', '2', QR_TEXT]);
  execFileSync('convert', [code, '-gravity', 'center', '-background', 'white', '-extent', `${WIDTH}x${HEIGHT}`,
    path.join(zm, 'qr.png')]);
  fs.rmSync(code);
  fs.chmodSync(path.join(zm, 'qr.png'), 0o644);
  const long = path.join(dir, 'zzz-long');
  fs.mkdirSync(long, { mode: 0o755 });
  write(path.join(long, 'camera.txt'), `name=${LONG_NAME}\nformat=RGB3 ${WIDTH} ${HEIGHT}\n`);
  write(path.join(long, 'colour.bmp'), bmp(WIDTH, HEIGHT, () => LONG_COLOUR));
  return dir;
}

let desktop;
let cameras;
let svc;
let page;
let work;

before(async () => {
  if (skip) return;
  cameras = makeCameras();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-camera-e2e-'));
  desktop = await startDesktop();
  svc = await startService({
    env: { ...desktop.serviceEnv, ORVANE_VIRTUAL_CAMERAS: cameras },
    programs: { 'Vevudu/VevuduMain': process.env.ORVANE_VEVUDU_BIN },
  });
  page = await connectPage(svc.port, 'CAMERAPAGE');
});

after(async () => {
  if (page) page.close();
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
  for (const dir of [cameras, work]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// What the preview's top left shows: the ZM camera's white margin, the desk camera's red quarter,
// and, turned a quarter clockwise, its blue one.
const ZM_CORNER = [255, 255, 255];
const DESK_CORNER = quarterColour(0, 0);
const TURNED_CORNER = quarterColour(0, HEIGHT - 1);
// The camera list's current entry while the list is open.
const HIGHLIGHT = [0x30, 0x8c, 0xc6];

// The camera window of a run just started, once its preview plays a picture whose top left shows
// `corner`: its id and where its controls are. The control panel is 169 pixels wide, 5 pixels
// from the window's right edge; the preview fills the window's left part from (5, 5).
async function cameraWindow(corner, title = TITLE) {
  const id = await desktop.waitForWindow(title);
  const width = Number(/Geometry: (\d+)x/.exec(desktop.xdotool('getwindowgeometry', id))[1]);
  const panel = width - 169 - 5;
  const click = (x, y) => desktop.xdotool('mousemove', '--window', id, panel + x, y, 'click', '1');
  // A point of the window on the screen (it may have moved since the last look).
  const at = (x, y) => {
    const g = desktop.geometry(id);
    return [g.x + x, g.y + y];
  };
  const preview = (colour, what) => desktop.waitForPixel(...at(20, 20), (c) => near(c, colour, 40), what);
  await preview(corner, 'the camera\'s picture in the preview');
  return {
    id,
    // Opens the camera list and takes the entry `key` (Up or Down) leads to; once the list is
    // open, its current entry lies highlighted over the box, and once taken the preview shows
    // `corner` of the chosen camera's picture.
    chooseCamera: async (key, corner) => {
      click(84, 29);
      await desktop.waitForPixel(...at(panel + 135, 29), (c) => near(c, HIGHLIGHT, 8), 'the open camera list');
      desktop.xdotool('key', key, 'Return');
      if (corner) await preview(corner, 'the chosen camera\'s picture');
    },
    // Turns the picture a quarter clockwise; the preview shows it turned.
    rotate: async () => {
      click(44, 98);
      await preview(TURNED_CORNER, 'the turned picture');
    },
    enter: () => desktop.xdotool('windowactivate', '--sync', id, 'key', 'Return'),
    closeBox: () => desktop.xdotool('windowactivate', '--sync', id, 'key', 'alt+F4'),
  };
}

// The event's picture as a file of this test.
function picture(event, name) {
  const file = path.join(work, name);
  fs.writeFileSync(file, Buffer.from(event.CIMG, 'base64'));
  return file;
}

function assertNear(actual, expected, what) {
  assert.ok(near(actual, expected, 40), `${what}: ${actual} is not near ${expected}`);
}

test('closing the window before any picture ends the run with STAT 3', { skip }, async () => {
  assert.deepEqual(await page.request({ act: 'vevudu-scan', MODE: 3 }), { act: 'vevudu-scan', STAT: 0 });
  const window = await cameraWindow(ZM_CORNER);
  window.closeBox();
  const end = await page.event();
  assert.equal(end.STAT, 3);
  assert.equal(end.CIMG, '');
  await desktop.waitForNoWindow(TITLE);
});

test('single mode: the chosen camera, turned, captured with Enter', { skip }, async () => {
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3 })).STAT, 0);
  const window = await cameraWindow(ZM_CORNER);
  await window.chooseCamera('Up', DESK_CORNER); // from the ZM camera to the desk camera
  await window.rotate();
  window.enter();
  const e = await page.event();
  assert.equal(e.STAT, 2);
  assert.equal(e.MODE, 3);
  assert.equal(e.Page, 0);
  assert.deepEqual(e.QRCODE, []);
  const shot = decode(picture(e, 'single.jpg'));
  assert.deepEqual([shot.width, shot.height], [HEIGHT, WIDTH], 'turned a quarter');
  // Turned clockwise: the pixel at (x, y) comes from (y, HEIGHT - 1 - x) of the camera's picture.
  for (const [x, y] of [[60, 80], [180, 80], [60, 240], [180, 240]]) {
    assertNear(pixel(shot, x, y), quarterColour(y, HEIGHT - 1 - x), `pixel ${x},${y}`);
  }
  assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: 2, TSTAT: 0, QRCODE: [], CIMG: '' });
  await desktop.waitForNoWindow(TITLE);
});

test('multi mode: three pictures of the remembered camera, then the close box', { skip }, async () => {
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3, IsMulti: 1 })).STAT, 0);
  const window = await cameraWindow(DESK_CORNER);
  for (let n = 0; n < 3; n++) {
    window.enter();
    const e = await page.event();
    assert.equal(e.Page, n);
    assert.equal(e.TSTAT, 6);
    const shot = decode(picture(e, `multi-${n}.jpg`));
    assert.deepEqual([shot.width, shot.height], [WIDTH, HEIGHT]);
    assertNear(pixel(shot, 40, 40), quarterColour(40, 40), 'the desk camera, upright');
  }
  window.closeBox();
  const end = await page.event();
  assert.deepEqual(end, { act: 'Vevudu-OnDataIn', STAT: 2, TSTAT: 0, QRCODE: [], CIMG: '' });
  await desktop.waitForNoWindow(TITLE);
});

test('QR mode: the window captures by itself and the code holds the exact text', { skip }, async () => {
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3, QRCODE: 1 })).STAT, 0);
  const window = await cameraWindow(DESK_CORNER, QR_TITLE);
  // From the remembered desk camera to the one with the code; the window captures by itself.
  await window.chooseCamera('Down');
  const e = await page.event();
  assert.equal(e.STAT, 2);
  assert.equal(e.Page, 0);
  assert.deepEqual(e.QRCODE, [QR_TEXT]);
  const file = picture(e, 'qr.jpg');
  assert.deepEqual(jpegSize(fs.readFileSync(file)), { width: WIDTH, height: HEIGHT });
  const shot = decode(file);
  const source = decode(path.join(cameras, 'zm', 'qr.png'));
  // Points inside a module (its 5 x 5 neighbourhood all one colour) keep their colour.
  let compared = 0;
  for (let y = 2; y < HEIGHT - 2; y += 7) {
    for (let x = 2; x < WIDTH - 2; x += 7) {
      const c = pixel(source, x, y);
      let uniform = true;
      for (let dy = -2; dy <= 2 && uniform; dy++) {
        for (let dx = -2; dx <= 2 && uniform; dx++) uniform = pixel(source, x + dx, y + dy)[0] === c[0];
      }
      if (!uniform) continue;
      assertNear(pixel(shot, x, y), c, `pixel ${x},${y}`);
      compared++;
    }
  }
  assert.ok(compared > 500, `${compared} points compared`);
  const end = await page.event();
  assert.equal(end.STAT, 2);
  assert.equal(end.CIMG, '');
  await desktop.waitForNoWindow(QR_TITLE);
});

test('a camera window killed before its report ends the run with STAT -1', { skip }, async () => {
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3 })).STAT, 0);
  await cameraWindow(ZM_CORNER); // the camera of the QR run, remembered
  const pids = svc.programPids('Vevudu/VevuduMain');
  assert.equal(pids.length, 1);
  process.kill(pids[0], 'SIGKILL');
  assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: -1 });
  await desktop.waitForNoWindow(TITLE);
});

test('a scan sent while the multi-mode window is open sends no picture twice', { skip }, async () => {
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3, IsMulti: 1 })).STAT, 0);
  const window = await cameraWindow(ZM_CORNER);
  window.enter();
  const pages = [(await page.event()).Page];
  // The new scan's program ends at once as a second instance; the window's run goes on.
  assert.deepEqual(await page.request({ act: 'vevudu-scan', MODE: 3 }), { act: 'vevudu-scan', STAT: 0 });
  await waitFor(() => svc.programPids('Vevudu/VevuduMain').length <= 1, 'the end of the second instance', SLOW_MS);
  for (let n = 0; n < 2; n++) {
    window.enter();
    pages.push((await page.event()).Page);
  }
  window.closeBox();
  assert.deepEqual(await page.event(), { act: 'Vevudu-OnDataIn', STAT: 2, TSTAT: 0, QRCODE: [], CIMG: '' });
  assert.deepEqual(pages, [0, 1, 2]);
  assert.equal(page.pending(), 0);
  await desktop.waitForNoWindow(TITLE);
});

test('QR mode reads a code written in GBK as its text', { skip }, async () => {
  const text = '摄像头：中文“二维码”';
  // The ZM camera, still the remembered one, now shows a code of GBK bytes.
  const code = gbkCode(text, path.join(work, 'gbk.png'));
  const shown = path.join(cameras, 'zm', 'qr.png');
  execFileSync('convert', [code, '-gravity', 'center', '-background', 'white', '-extent', `${WIDTH}x${HEIGHT}`, shown]);
  assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3, QRCODE: 1 })).STAT, 0);
  const e = await page.event();
  assert.deepEqual(e.QRCODE, [text]);
  assert.equal((await page.event()).CIMG, '');
  await desktop.waitForNoWindow(QR_TITLE);
});

test('a camera whose name is longer than the exchange file keeps is chosen again', { skip }, async () => {
  for (const run of ['chosen', 'remembered']) {
    assert.equal((await page.request({ act: 'vevudu-scan', MODE: 3 })).STAT, 0);
    // The chosen run starts from the remembered ZM camera; the next one from the long-named one.
    const window = await cameraWindow(run === 'chosen' ? ZM_CORNER : LONG_COLOUR);
    if (run === 'chosen') await window.chooseCamera('End', LONG_COLOUR);
    window.enter();
    const e = await page.event();
    const shot = decode(picture(e, `long-${run}.jpg`));
    assertNear(pixel(shot, 100, 100), LONG_COLOUR, `the ${run} camera's picture`);
    await page.event(); // the end of the run
    await desktop.waitForNoWindow(TITLE);
  }
});
