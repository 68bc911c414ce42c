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
const { decode, pixel, near } = require('./lib/pictures');
const { waitFor, SLOW_MS } = require('./lib/wait');

const skip = !desktopAvailable() && 'needs root for the desktop session';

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

// Starts a capture run from a page; its next() gives the next event as an object.
const capture = (params) => wsclient.startCapture(svc.port, 'CAPTUREPAGE', params);

function x(...args) {
  return desktop.xdotool(...args);
}

// What the steps below wait for on the screen.
const DIMMED = [0x12, 0x23, 0x35]; // the frozen screen outside the selection
const TOOLBAR_BACK = [0xde, 0xee, 0xff];
const BUTTON_DOWN = [0x94, 0xd9, 0xff]; // the chosen tool's button
const WINDOW_BACK = [0xef, 0xef, 0xef]; // a dialog's own background
const same = (colour) => (c) => near(c, colour, 2);

// X delivers a window's input in order, so steps within one window need no pause; a step waits
// only where it needs what the last one made appear (a window, a toolbar, a menu).
function click(px, py, button = 1) {
  x('mousemove', px, py);
  x('click', button);
}

function drag(from, to, button = 1) {
  x('mousemove', from[0], from[1]);
  x('mousedown', button);
  const steps = 5;
  for (let i = 1; i <= steps; i++) {
    x('mousemove', Math.round(from[0] + (to[0] - from[0]) * i / steps), Math.round(from[1] + (to[1] - from[1]) * i / steps));
  }
  x('mouseup', button);
}

function keys(...names) {
  for (const name of names) x('key', name);
}

// The editor of a run just started: shown, the frozen screen dimmed, and in front to take keys.
async function editor() {
  const id = await desktop.waitForWindow('^Pavisto$');
  await desktop.waitForPixel(640, 400, same(DIMMED), 'dimmed screen');
  await desktop.waitForActive(id);
  return id;
}

// A popup menu opened at (px, py): its first item's blank right part is white.
async function menuAt(px, py) {
  await desktop.waitForPixel(px + 110, py + 5, same([0xff, 0xff, 0xff]), 'popup menu');
}

// A dialog window that has drawn itself (its left margin shows `colour`) and is in front.
async function dialog(title, colour = WINDOW_BACK) {
  const id = await desktop.waitForWindow(title);
  const g = desktop.geometry(id);
  await desktop.waitForPixel(g.x + 4, g.y + Math.round(g.height / 2), same(colour), `${title} drawn`);
  return id;
}

// The selection (100, 100)–(300, 250) puts the toolbar's right edge at 300 and its top at 254;
// its buttons lie 5 pixels down, each 16 pixels wide, at these centres.
const TOOLBAR = { rectangle: [46, 267], save: [202, 267], finish: [258, 267] };

// Selects (100, 100)–(300, 250), chooses the rectangle tool and draws (150, 140)–(250, 210) in the
// default red with the 3-pixel pen.
async function selectAndDraw() {
  await editor();
  drag([100, 100], [300, 250]);
  await desktop.waitForPixel(140, 267, same(TOOLBAR_BACK), 'toolbar');
  click(...TOOLBAR.rectangle);
  await desktop.waitForPixel(...TOOLBAR.rectangle, same(BUTTON_DOWN), 'rectangle tool chosen');
  drag([150, 140], [250, 210]);
  await desktop.waitForPixel(150, 160, same(RED), 'rectangle drawn');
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

// Whether this service's Pavisto runs: the test account may run other desktops' programs too.
function pavistoRunning() {
  const program = path.join(svc.programFolder, 'Pavisto', 'Pavisto').replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  try {
    execFileSync('pgrep', ['-u', desktop.user.name, '-f', `^${program}( |$)`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

test('finish: the event carries the selection with the rectangle drawn on it', { skip }, async () => {
  const ws = await capture('MODE=0&picType=png');
  await selectAndDraw();
  click(...TOOLBAR.finish);
  const event = await ws.next();
  assert.equal(event.act, 'Pavisto-OnDataIn');
  assert.equal(event.CSTAT, 1);
  assertAnnotatedCut(decode(Buffer.from(event.CIMG, 'base64')));
  ws.close();
});

test('copy from the popup menu: code 3, and the picture stays on the clipboard after the run', { skip }, async () => {
  const ws = await capture('MODE=0&picType=png');
  await selectAndDraw();
  click(200, 130, 3);
  await menuAt(200, 130);
  desktop.screenshot(path.join(shots, 'popup-menu.png'));
  // Down through the items to "复制截图": 5 tools, undo, redo, re-selection, finish, copy.
  keys(...Array(10).fill('Down'), 'Return');
  const event = await ws.next();
  assert.equal(event.CSTAT, 3);
  await desktop.waitForNoWindow('^Pavisto$');
  const pasted = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'],
    { env: desktop.clientEnv, timeout: 10000 });
  const fromClipboard = decode(pasted);
  assertAnnotatedCut(fromClipboard);
  assert.ok(fromClipboard.rgb.equals(decode(Buffer.from(event.CIMG, 'base64')).rgb), 'the pasted picture is the event\'s');

  // A new run starts while the picture is still served.
  const next = await capture('MODE=0&picType=png');
  await editor();
  keys('Escape');
  assert.equal((await next.next()).CSTAT, 0);
  next.close();

  // Another program copies: the served picture is given up and the program ends.
  // xclip stays in the background to serve its text: it must not hold this process's pipes.
  execFileSync('xclip', ['-selection', 'clipboard', '-i'],
    { env: desktop.clientEnv, input: 'text', stdio: ['pipe', 'ignore', 'ignore'], timeout: 10000 });
  await waitFor(() => !pavistoRunning(), 'the end of Pavisto, which lost the clipboard', SLOW_MS, 100);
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
    click(...TOOLBAR.save);
    const saveAs = await dialog('截屏图像保存为');
    await desktop.waitForActive(saveAs);
    desktop.screenshot(path.join(shots, 'save-dialog.png'));
    keys('ctrl+a');
    x('type', '--delay', '20', file);
    keys('Return');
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
  const prompt = await dialog('截屏提醒');
  desktop.screenshot(path.join(shots, 'start-prompt.png'));
  x('windowactivate', '--sync', prompt);
  keys('Return');
  const id = await editor();
  // The about box from the popup menu on the dimmed screen: the exit item, then the about item.
  click(640, 400, 3);
  await menuAt(640, 400);
  keys('Down', 'Down', 'Return');
  await dialog('关于截屏', [0xff, 0xff, 0xff]);
  desktop.screenshot(path.join(shots, 'about-box.png'));
  click(640, 360);
  await desktop.waitForNoWindow('关于截屏');
  await desktop.waitForActive(id);
  keys('Escape');
  const event = await ws.next();
  assert.equal(event.CSTAT, 0);
  assert.equal(event.CIMG, '');
  ws.close();
});
