'use strict';
// The capture editor's ways out, end to end: a page asks the running service for a capture over a
// WebSocket, the service starts Pavisto on a desktop (Xvfb, openbox, a desktop user's session),
// xdotool selects, draws and finishes, copies or saves as a user would, and the page's event
// carries the result. Screenshots of the start prompt, the popup menu and the about box are left
// in ORVANE_E2E_SHOTS (a temporary folder when unset) for a person to look at.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { desktopAvailable, startDesktop } = require('./lib/desktop');
const { startService } = require('./lib/service');
const wsclient = require('./lib/wsclient');
const { decode, pixel } = require('./lib/pictures');

const skip = !desktopAvailable() && 'needs root for the desktop session';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The screen the editor freezes: blue, a white column at x 195..204 and a green row at y 180..189,
// so a cut shows exactly where it was taken.
const BLUE = [0x33, 0x66, 0x99];
const WHITE = [0xff, 0xff, 0xff];
const GREEN = [0x33, 0xaa, 0x55];
const RED = [0xff, 0x00, 0x00];

let desktop;
let svc;
let shots;

before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  shots = process.env.ORVANE_E2E_SHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'capture-shots-'));
  fs.mkdirSync(shots, { recursive: true });
  const pattern = path.join(shots, 'pattern.png');
  execFileSync('convert', ['-size', '1280x720', 'xc:#336699',
    '-fill', '#FFFFFF', '-draw', 'rectangle 195,0 204,719',
    '-fill', '#33AA55', '-draw', 'rectangle 0,180 1279,189', pattern]);
  try {
    execFileSync('display', ['-window', 'root', pattern], { env: desktop.clientEnv, stdio: 'ignore' });
  } catch { /* display reports a status even when the background was set */ }
  svc = await startService({
    env: desktop.serviceEnv,
    programs: { 'Pavisto/Pavisto': process.env.ORVANE_PAVISTO_BIN },
  });
});

after(async () => {
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
});

// Starts a capture run from a page; resolves to the page once the service said it started.
// Its next() gives the next event as an object, waiting up to 30 s.
async function capture(params) {
  const ws = await wsclient.connect(svc.port, '/ws/CAPTUREPAGE');
  const reply = JSON.parse(await ws.ask(`act=pavisto-capture&${params}`));
  assert.equal(reply.act, 'pavisto-capture');
  assert.equal(reply.STAT, 0, 'the program started');
  const next = ws.next;
  ws.next = async (ms = 30000) => JSON.parse(await next(ms));
  return ws;
}

function x(...args) {
  return desktop.xdotool(...args);
}

async function click(px, py, button = 1) {
  x('mousemove', px, py);
  await sleep(80);
  x('click', button);
  await sleep(150);
}

async function drag(from, to, button = 1) {
  x('mousemove', from[0], from[1]);
  await sleep(80);
  x('mousedown', button);
  await sleep(80);
  const steps = 5;
  for (let i = 1; i <= steps; i++) {
    x('mousemove', Math.round(from[0] + (to[0] - from[0]) * i / steps), Math.round(from[1] + (to[1] - from[1]) * i / steps));
    await sleep(40);
  }
  x('mouseup', button);
  await sleep(150);
}

async function keys(...names) {
  for (const name of names) {
    x('key', name);
    await sleep(60);
  }
}

async function editor() {
  const id = await desktop.waitForWindow('^Pavisto$');
  await sleep(300);
  return id;
}

// The selection (100, 100)–(300, 250) puts the toolbar's right edge at 300 and its top at 254;
// its buttons lie 5 pixels down, each 16 pixels wide, at these centres.
const TOOLBAR = { rectangle: [46, 267], save: [202, 267], finish: [258, 267] };

// Selects (100, 100)–(300, 250), chooses the rectangle tool and draws (150, 140)–(250, 210) in the
// default red with the 3-pixel pen.
async function selectAndDraw() {
  await editor();
  await drag([100, 100], [300, 250]);
  await click(...TOOLBAR.rectangle);
  await drag([150, 140], [250, 210]);
}

// The cut of the selection with the rectangle, in the selection's own coordinates.
function assertAnnotatedCut(picture) {
  assert.equal(picture.width, 200);
  assert.equal(picture.height, 150);
  const expect = [
    [[10, 10], BLUE], [[94, 10], BLUE], [[95, 10], WHITE], [[104, 10], WHITE], [[105, 10], BLUE],
    [[10, 80], GREEN], [[10, 89], GREEN], [[10, 90], BLUE],
    // The rectangle (50, 40)–(150, 110), 3 pixels wide, over whatever lay there.
    [[50, 60], RED], [[49, 60], RED], [[51, 60], RED], [[150, 60], RED], [[75, 40], RED], [[75, 110], RED],
    [[100, 85], GREEN], [[52, 60], BLUE], [[47, 60], BLUE],
  ];
  for (const [[px, py], colour] of expect) assert.deepEqual(pixel(picture, px, py), colour, `pixel ${px},${py}`);
}

function pavistoRunning() {
  try {
    execFileSync('pgrep', ['-u', desktop.user.name, '-x', 'Pavisto'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

test('finish: the event carries the selection with the rectangle drawn on it', { skip }, async () => {
  const ws = await capture('MODE=0&picType=png');
  await selectAndDraw();
  await click(...TOOLBAR.finish);
  const event = await ws.next();
  assert.equal(event.act, 'Pavisto-OnDataIn');
  assert.equal(event.CSTAT, 1);
  assertAnnotatedCut(decode(Buffer.from(event.CIMG, 'base64')));
  ws.close();
});

test('copy from the popup menu: code 3, and the picture stays on the clipboard after the run', { skip }, async () => {
  const ws = await capture('MODE=0&picType=png');
  await selectAndDraw();
  await click(200, 130, 3);
  await sleep(300);
  desktop.screenshot(path.join(shots, 'popup-menu.png'));
  // Down through the items to "复制截图": 5 tools, undo, redo, re-selection, finish, copy.
  await keys(...Array(10).fill('Down'), 'Return');
  const event = await ws.next();
  assert.equal(event.CSTAT, 3);
  await desktop.waitForNoWindow('^Pavisto$', 10000);
  const pasted = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'],
    { env: desktop.clientEnv, timeout: 10000 });
  const fromClipboard = decode(pasted);
  assertAnnotatedCut(fromClipboard);
  assert.ok(fromClipboard.rgb.equals(decode(Buffer.from(event.CIMG, 'base64')).rgb), 'the pasted picture is the event\'s');

  // A new run starts while the picture is still served.
  const next = await capture('MODE=0&picType=png');
  await editor();
  await keys('Escape');
  assert.equal((await next.next()).CSTAT, 0);
  next.close();

  // Another program copies: the served picture is given up and the program ends.
  // xclip stays in the background to serve its text: it must not hold this process's pipes.
  execFileSync('xclip', ['-selection', 'clipboard', '-i'],
    { env: desktop.clientEnv, input: 'text', stdio: ['pipe', 'ignore', 'ignore'], timeout: 10000 });
  const end = Date.now() + 10000;
  while (pavistoRunning() && Date.now() < end) await sleep(100);
  assert.equal(pavistoRunning(), false, 'Pavisto still runs after losing the clipboard');
  ws.close();
});

test('save through the dialog: code 2 and the file holds the cut', { skip }, async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'capture-save-'));
  fs.chmodSync(folder, 0o700);
  fs.chownSync(folder, desktop.user.uid, desktop.user.gid);
  const file = path.join(folder, 'shot.png');
  try {
    const ws = await capture('MODE=0&picType=png');
    await selectAndDraw();
    await click(...TOOLBAR.save);
    await desktop.waitForWindow('截屏图像保存为');
    await sleep(300);
    desktop.screenshot(path.join(shots, 'save-dialog.png'));
    await keys('ctrl+a');
    x('type', '--delay', '20', file);
    await keys('Return');
    const event = await ws.next();
    assert.equal(event.CSTAT, 2);
    assertAnnotatedCut(decode(fs.readFileSync(file)));
    ws.close();
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('start prompt: Enter opens the editor, Esc cancels the run', { skip }, async () => {
  const ws = await capture('MODE=1&picType=png');
  const prompt = await desktop.waitForWindow('截屏提醒');
  await sleep(300);
  desktop.screenshot(path.join(shots, 'start-prompt.png'));
  x('windowactivate', '--sync', prompt);
  await keys('Return');
  await editor();
  // The about box from the popup menu on the dimmed screen: the exit item, then the about item.
  await click(640, 400, 3);
  await keys('Down', 'Down', 'Return');
  await desktop.waitForWindow('关于截屏');
  await sleep(300);
  desktop.screenshot(path.join(shots, 'about-box.png'));
  await click(640, 360);
  await desktop.waitForNoWindow('关于截屏', 10000);
  await keys('Escape');
  const event = await ws.next();
  assert.equal(event.CSTAT, 0);
  assert.equal(event.CIMG, '');
  ws.close();
});
