'use strict';
// The windowed programs through the running service on a Wayland desktop (lib/wayland.js: sway
// with its rootless Xwayland and the desktop's screenshot portal), whose logind record names no X
// display: the programs run as the session's user, on the session's Xwayland. The picture of the
// screen comes through the portal, showing the Wayland and the X windows alike; without a portal
// a capture fails and says why. The scanner program's dialog shows on that desktop too.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { waylandUnavailable, startWaylandDesktop } = require('./lib/wayland');
const { startService, assertHandedTo } = require('./lib/service');
const { connectPage, saneConfig, startScannerService } = require('./lib/scanner');
const { connect } = require('./lib/wsclient');
const { decode, pixel, near, difference } = require('./lib/pictures');
const { waitFor } = require('./lib/wait');

const skip = waylandUnavailable() || false;
if (skip) console.log(`# skipped: ${skip}`);

const BLUE = [0, 0, 220];
const RED = [220, 0, 0];
// The screen's pictures go here when ORVANE_E2E_SHOTS names a folder, for a person to look at.
const shots = process.env.ORVANE_E2E_SHOTS;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pavisto-wayland-'));
fs.chmodSync(scratch, 0o755);

// The Wayland client with its blue picture at the top left; the X client with its red one comes up
// in the middle.
const PLACES = ['for_window [title="^Wayland Image"] move position 20 40'];

let desktop;
let svc;
let sane;

async function open(options) {
  await close();
  desktop = await startWaylandDesktop({ rules: PLACES, ...options });
  svc = await startService({ env: desktop.serviceEnv, programs: { 'Pavisto/Pavisto': process.env.ORVANE_PAVISTO_BIN } });
}

async function close() {
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
  if (sane) sane.remove();
  svc = null;
  desktop = null;
  sane = null;
}

after(async () => {
  await close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

function solid(name, colour) {
  const file = path.join(scratch, name);
  execFileSync('convert', ['-size', '400x300', `xc:rgb(${colour.join(',')})`, file]);
  fs.chmodSync(file, 0o644);
  return file;
}

// How many pixels of the picture are within 30 of the colour.
function count(picture, colour) {
  let n = 0;
  for (let i = 0; i < picture.rgb.length; i += 3) {
    if (near([picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]], colour, 30)) n += 1;
  }
  return n;
}

// The middle of the pixels within 30 of the colour.
function centre(picture, colour) {
  let x = 0;
  let y = 0;
  let n = 0;
  for (let i = 0; i < picture.rgb.length; i += 3) {
    if (near([picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]], colour, 30)) {
      x += (i / 3) % picture.width;
      y += Math.floor(i / 3 / picture.width);
      n += 1;
    }
  }
  return [Math.round(x / n), Math.round(y / n)];
}

function keep(file, name) {
  if (shots) fs.copyFileSync(file, path.join(shots, name));
}

// Both clients on the screen, as the compositor shows it.
async function placeClients() {
  desktop.launch('weston-image', solid('blue.png', BLUE));
  desktop.launch('display', '-title', 'x-red', solid('red.png', RED));
  const screen = path.join(scratch, 'screen.png');
  await waitFor(() => {
    const shown = decode(desktop.screenshot(screen));
    return count(shown, BLUE) > 100000 && count(shown, RED) > 100000;
  }, 'the Wayland and the X window on the screen', 30000, 200);
  return screen;
}

async function openSocket(key) {
  const ws = await connect(svc.port, `/ws/${key}`);
  const next = ws.next;
  ws.next = async (ms = 90000) => JSON.parse(await next(ms));
  return ws;
}

async function capture(query) {
  const ws = await openSocket('WAYLANDPAGE');
  ws.send(`act=pavisto-capture&${query}`);
  assert.deepEqual(await ws.next(), { act: 'pavisto-capture', STAT: 0 });
  const event = await ws.next();
  ws.close();
  return event;
}

const exchange = (name = '') => path.join(svc.drive, 'Pavisto', name);
const lastError = () => /\[INFOS\]\r\nLERROR=([^\r]*)\r\n/.exec(fs.readFileSync(exchange('PVX.cfg'), 'latin1'))?.[1];

// The user a running process runs as.
function uidOf(pid) {
  return Number(/^Uid:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

test('the whole screen of a Wayland session shows its Wayland and its X windows', { skip }, async () => {
  await open();
  const screen = await placeClients();
  const event = await capture('MODE=2&picType=png');
  assert.equal(event.CSTAT, 4, `LERROR ${lastError()}`);
  const png = Buffer.from(event.CIMG, 'base64');
  const file = path.join(scratch, 'captured.png');
  fs.writeFileSync(file, png);
  keep(file, 'wayland-whole-screen.png');
  const shot = decode(png);
  assert.deepEqual([shot.width, shot.height], [desktop.width, desktop.height]);
  assert.ok(count(shot, BLUE) > 100000, 'the Wayland window');
  assert.ok(count(shot, RED) > 100000, 'the X window');
  // The screen as the compositor shows it, pixel for pixel.
  const exact = difference(shot, decode(desktop.screenshot(screen)), 0);
  assert.ok(exact.share < 0.001, JSON.stringify(exact));
  assert.equal(lastError(), '0');
  // Run as the session's user: the exchange folder was handed to that user, and the picture is theirs.
  assertHandedTo(exchange(), desktop.user.name);
  assert.equal(fs.statSync(exchange('cap.jpg')).uid, desktop.user.uid);
  // The portal's file of the picture is not left behind.
  assert.deepEqual(fs.readdirSync('/tmp').filter((f) => f.endsWith('.png')), []);
});

test('the prompt appears on the Wayland desktop as its user, and the editor over its screen', { skip }, async () => {
  const ws = await openSocket('WAYLANDPROMPT');
  ws.send('act=pavisto-capture&MODE=1&picType=png');
  assert.deepEqual(await ws.next(), { act: 'pavisto-capture', STAT: 0 });
  const before = decode(path.join(scratch, 'screen.png'));
  const [redX, redY] = centre(before, RED);
  const [blueX, blueY] = centre(before, BLUE);
  const prompt = await desktop.waitForWindow('^截屏提醒$');
  const pids = svc.programPids('Pavisto/Pavisto');
  assert.equal(pids.length, 1);
  assert.equal(uidOf(pids[0]), desktop.user.uid);
  const shown = path.join(scratch, 'prompt.png');
  desktop.screenshot(shown);
  keep(shown, 'wayland-prompt.png');

  desktop.xdotool('windowactivate', '--sync', prompt);
  desktop.xdotool('key', '--window', prompt, 'Return');
  const editor = await desktop.waitForWindow('^Pavisto$');
  // The editor covers the screen with the screen's picture, dimmed towards the mask colour (black):
  // the red of the X window and the blue of the Wayland window, not black.
  const frozen = path.join(scratch, 'editor.png');
  await waitFor(() => {
    const p = decode(desktop.screenshot(frozen));
    return near(pixel(p, redX, redY), [76, 0, 0], 12) && near(pixel(p, blueX, blueY), [0, 0, 76], 12);
  }, 'the editor over the dimmed screen', 30000, 200);
  keep(frozen, 'wayland-editor.png');
  const geometry = desktop.xdotool('getwindowgeometry', editor);
  assert.match(geometry, /Position: 0,0/);
  assert.match(geometry, new RegExp(`Geometry: ${desktop.width}x${desktop.height}`));

  desktop.xdotool('windowactivate', '--sync', editor);
  desktop.xdotool('key', 'Escape');
  assert.deepEqual(await ws.next(), { act: 'Pavisto-OnDataIn', STAT: 2, CSTAT: 0, CIMG: '' });
  ws.close();
  await close();
});

test('without a screenshot portal the run fails and says why, and no editor opens', { skip }, async () => {
  await open({ portal: false });
  await placeClients();
  for (const mode of [2, 0]) {
    const event = await capture(`MODE=${mode}&picType=png`);
    assert.deepEqual(event, { act: 'Pavisto-OnDataIn', STAT: 2, CSTAT: 0, CIMG: '' }, `MODE=${mode}`);
    const why = '5no picture of the screen: the screenshot portal cannot be reached (ServiceUnknown)';
    assert.equal(lastError(), why, `MODE=${mode}`);
    assert.deepEqual(desktop.visibleWindows('^Pavisto$'), [], `MODE=${mode}`);
    await svc.journal.waitFor(new RegExp(`^A screen capture ended without a picture: ${why.replace(/[()]/g, '\\$&')}$`));
  }
  await close();
});

test('the scanner program\'s dialog appears on the Wayland desktop as its user', { skip }, async () => {
  await close();
  desktop = await startWaylandDesktop({ rules: PLACES });
  sane = saneConfig({ backends: ['test'] });
  svc = await startScannerService(desktop, sane);
  const page = await connectPage(svc.port, 'WAYLANDSCAN');
  assert.deepEqual(await page.request({ act: 'vevudu-select' }), { act: 'vevudu-select', STAT: 0 });
  const dialog = await desktop.waitForWindow('选择扫描仪');
  const pids = svc.programPids('Vevudu/VevuduMain');
  assert.equal(pids.length, 1);
  assert.equal(uidOf(pids[0]), desktop.user.uid);
  const shown = path.join(scratch, 'dialog.png');
  await waitFor(() => count(decode(desktop.screenshot(shown)), [240, 240, 240]) > 20000, 'the dialog drawn', 20000, 200);
  keep(shown, 'wayland-scanner-dialog.png');
  desktop.xdotool('windowactivate', '--sync', dialog);
  desktop.xdotool('key', 'Escape');
  await desktop.waitForNoWindow('选择扫描仪');
  page.close();
  await close();
});
