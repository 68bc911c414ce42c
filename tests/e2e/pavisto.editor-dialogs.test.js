'use strict';
// The capture editor's questions, lists and dialogs as a user meets them: a page asks the running
// service for a capture, the service starts Pavisto on a desktop (Xvfb, openbox, a desktop user's
// session) and xdotool works the windows with real X input. The overwrite question must come up
// over the full-screen editor and take clicks; the font-size list drops below its box and stays
// open after a slow press; the start prompt offers closing only. The service runs without a
// locale, as systemd starts it on a system that has none: the windows still carry their Chinese
// names and a Chinese file name is saved as typed. Screenshots of the save dialog, the question,
// the list and the prompt are left in ORVANE_E2E_SHOTS (a temporary folder when unset) for a
// person to look at.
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
const { waitFor } = require('./lib/wait');

const skip = !desktopAvailable() ? 'needs root for the desktop session'
  : !process.env.ORVANE_PAVISTO_BIN ? 'the capture program is not built' : false;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The screen is black and the editor dims it towards this mask colour: whatever the screen shows
// in another colour is one of the editor's parts or a window over it.
const MASK = '%23204060';
// The face of Qt's message boxes and dialogs.
const BOX_FACE = [239, 239, 239];

let desktop;
let svc;
let shots;

before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  shots = process.env.ORVANE_E2E_SHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'capture-dialog-shots-'));
  fs.mkdirSync(shots, { recursive: true });
  svc = await startService({
    env: desktop.serviceEnv,
    programs: { 'Pavisto/Pavisto': process.env.ORVANE_PAVISTO_BIN },
    withoutLocale: true,
  });
});

after(async () => {
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
});

// Starts a capture run from a page; its next() gives the next event as an object.
const capture = (params) => wsclient.startCapture(svc.port, 'DIALOGPAGE', params);

function x(...args) {
  return desktop.xdotool(...args);
}

// Replaces the text of the field that has the keyboard with `text`, pasted from the clipboard:
// xdotool types a character that the keyboard map lacks (a Chinese one) through a key it binds to
// that character for an instant, and the program may look the key up after the binding is gone.
function enterText(text) {
  // xclip stays in the background to serve the text: it must not hold this process's pipes.
  execFileSync('xclip', ['-selection', 'clipboard', '-i'],
    { env: desktop.clientEnv, input: text, stdio: ['pipe', 'ignore', 'ignore'], timeout: 10000 });
  x('key', 'ctrl+a', 'ctrl+v');
}

function click(px, py) {
  x('mousemove', '--sync', px, py);
  x('click', 1);
}

// The screen now, decoded; kept under `name`, or else as the latest look.
function screen(name = 'latest.png') {
  return decode(desktop.screenshot(path.join(shots, name)));
}

// The mapped windows named "Pavisto" that do not cover the screen: the program's message boxes.
function messageBoxes() {
  let ids = [];
  try {
    ids = x('search', '--onlyvisible', '--name', '^Pavisto$').trim().split('\n').filter(Boolean);
  } catch { /* none */ }
  return ids.map((id) => desktop.geometry(id)).filter((p) => p.width < 1280);
}

// Waits for the editor and selects (100, 100)–(300, 250), which puts the toolbar below the
// selection; the colour of the dimmed screen.
async function editorWithSelection() {
  await desktop.waitForWindow('^Pavisto$');
  const dimmed = await waitFor(() => {
    const seen = pixel(screen(), 640, 600);
    return seen.some((v) => v > 0) && seen;
  }, 'dimmed screen');
  x('mousemove', 100, 100, 'mousedown', 1, 'mousemove', 200, 180, 'mousemove', 300, 250, 'mouseup', 1);
  await waitFor(() => pixel(screen(), 290, 254).join() === '128,128,255', 'toolbar');
  return dimmed;
}
const TOOLBAR = { text: [98, 267], save: [202, 267] };

test('saving over a file: the question comes up over the editor, No goes back, Yes replaces it', { skip }, async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'capture-overwrite-'));
  fs.chmodSync(folder, 0o700);
  fs.chownSync(folder, desktop.user.uid, desktop.user.gid);
  const file = path.join(folder, '截图.png');
  fs.writeFileSync(file, 'old');
  fs.chownSync(file, desktop.user.uid, desktop.user.gid);
  try {
    const ws = await capture(`MODE=0&MColor=${MASK}&picType=png`);
    await editorWithSelection();
    click(...TOOLBAR.save);
    const dialog = await desktop.waitForWindow('截屏图像保存为');
    await desktop.waitForActive(dialog);
    // The dialog is drawn once its face colour fills its corner.
    const d = desktop.geometry(dialog);
    await desktop.waitForPixel(d.x + 4, d.y + 4, (c) => c.join() === BOX_FACE.join(), 'the save dialog drawn');
    screen('save-dialog.png');

    // Asks the question through the dialog; the box's place once it shows over the editor.
    const ask = async (shotName) => {
      enterText(file);
      x('key', 'Return');
      const box = await waitFor(() => messageBoxes()[0], 'question');
      await waitFor(() => pixel(screen(), box.x + 4, box.y + 4).join() === BOX_FACE.join(), 'question on the screen');
      screen(shotName);
      // Its buttons, right-aligned along its bottom: 是(Y) then 否(N).
      return { yes: [box.x + box.width - 137, box.y + box.height - 24], no: [box.x + box.width - 51, box.y + box.height - 24] };
    };

    const first = await ask('question.png');
    click(...first.no);
    await desktop.waitForWindow('截屏图像保存为');
    await waitFor(() => messageBoxes().length === 0, 'question gone');
    assert.equal(fs.readFileSync(file, 'utf8'), 'old', 'No leaves the file');

    const second = await ask('question-again.png');
    click(...second.yes);
    const event = await ws.next();
    assert.equal(event.CSTAT, 2);
    const saved = decode(fs.readFileSync(file));
    assert.deepEqual([saved.width, saved.height], [200, 150]);
    assert.deepEqual(fs.readdirSync(folder), ['截图.png']);
    ws.close();
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

// The style panel of the text tool stands 3 pixels below the toolbar (top 283); the size face lies
// at (37, 291)–(87, 313), its drop-down arrow at (80, 302). The list is as wide as the box; the
// column looked at lies right of the sizes' digits.
const FACE = { arrow: [80, 302], bottom: 313, column: 70 };
// Fusion's highlight of the current row.
const HIGHLIGHT = [48, 140, 198];

// The rows of the face's column that show the list's highlighted (current) row.
function highlightedRows(picture) {
  const rows = [];
  for (let py = 150; py < 500; py++) {
    if (pixel(picture, FACE.column, py).join() === HIGHLIGHT.join()) rows.push(py);
  }
  return rows;
}

test('the font-size list drops below its box and stays open after a slow press', { skip }, async () => {
  const ws = await capture(`MODE=0&MColor=${MASK}&picType=png`);
  const dimmed = await editorWithSelection();
  click(...TOOLBAR.text);
  await waitFor(() => pixel(screen(), 8, 300).join() === '128,128,255', 'style panel');

  x('mousemove', '--sync', ...FACE.arrow);
  x('mousedown', 1);
  const open = decode(await waitFor(() => {
    const file = desktop.screenshot(path.join(shots, 'font-list-pressed.png'));
    return highlightedRows(decode(file)).length > 0 && file;
  }, 'the open list'));
  // A press held longer than a double-click (Qt's interval is 400 ms): only then did its release
  // pick the size under the pointer. Time is what is tested here; nothing else can be waited for.
  await sleep(1000);
  const current = highlightedRows(open);
  assert.ok(current.length > 0, 'the list is open');
  assert.ok(current[0] > FACE.bottom, `the current size lies at ${current[0]}, over the box`);
  assert.deepEqual(pixel(open, FACE.column, FACE.bottom + 3), [255, 255, 255], 'the first row follows the box');
  assert.deepEqual(pixel(open, FACE.column, 250), dimmed, 'nothing of the list above the box');

  x('mouseup', 1);
  // A release that closes the list closes it at once; a list that stays open shows nothing new to
  // wait for, so the look comes after a pause.
  await sleep(500);
  const released = screen('font-list-released.png');
  assert.deepEqual(highlightedRows(released), current, 'the list stays open after the release');

  // "18" is three rows below the current "11".
  const rowHeight = current.length;
  click(50, current[0] + 3 * rowHeight + Math.floor(rowHeight / 2));
  await waitFor(() => highlightedRows(screen()).length === 0, 'list closed by the choice');

  x('key', 'Escape');
  assert.equal((await ws.next()).CSTAT, 0);
  ws.close();
});

test('the start prompt offers closing only, and Enter starts the capture', { skip }, async () => {
  const ws = await capture('MODE=1&picType=png');
  const prompt = await desktop.waitForWindow('截屏提醒');
  const actions = await waitFor(() => {
    const text = desktop.xprop('-id', prompt, '_NET_WM_ALLOWED_ACTIONS');
    return text.includes('_NET_WM_ACTION_CLOSE') && text;
  }, 'allowed actions');
  assert.doesNotMatch(actions, /MINIMIZE|MAXIMIZE/);
  const p = desktop.geometry(prompt);
  await desktop.waitForPixel(p.x + 4, p.y + 4, (c) => c.join() === BOX_FACE.join(), 'the prompt drawn');
  screen('start-prompt.png');
  // The prompt has the keyboard without being activated by hand.
  x('key', 'Return');
  await desktop.waitForWindow('^Pavisto$');
  await desktop.waitForNoWindow('截屏提醒');
  x('key', 'Escape');
  assert.equal((await ws.next()).CSTAT, 0);
  ws.close();
});
