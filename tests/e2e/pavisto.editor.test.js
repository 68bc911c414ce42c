'use strict';
// The capture editor of the real program: a page asks the service for a capture in the editor
// mode over a WebSocket, the service starts Pavisto as the desktop user on an Xvfb + openbox
// display, real X input (xdotool) draws a selection, and Esc ends the run, which the page learns
// as the event with CSTAT 0.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { desktopAvailable, startDesktop } = require('./lib/desktop');
const { startService } = require('./lib/service');
const { connect } = require('./lib/wsclient');
const { waitFor } = require('./lib/wait');

const skip = !desktopAvailable() ? 'needs root for the desktop session'
  : !process.env.ORVANE_PAVISTO_BIN ? 'the capture program is not built' : false;

let desktop;
let svc;
let scratch;

before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  svc = await startService({ env: desktop.serviceEnv, programs: { 'Pavisto/Pavisto': process.env.ORVANE_PAVISTO_BIN } });
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-editor-'));
});

after(async () => {
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// The colour of one pixel of a PNG file as [r, g, b].
function pixel(file, x, y) {
  const out = execFileSync('convert', [file, '-format', `%[fx:round(255*p{${x},${y}}.r)],%[fx:round(255*p{${x},${y}}.g)],%[fx:round(255*p{${x},${y}}.b)]`, 'info:']).toString();
  return out.split(',').map(Number);
}

const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

test('a drag on the editor makes a selection and Esc ends the run with CSTAT 0', { skip }, async (t) => {
  // Something on the screen to capture: a white window over the place of the selection.
  const logo = spawn('xlogo', ['-geometry', '400x300+40+40', '-bg', 'white', '-fg', 'white'],
    { env: desktop.clientEnv, stdio: 'ignore' });
  t.after(() => logo.kill());
  await desktop.waitForWindow('^xlogo$');
  const before = path.join(scratch, 'before.png');
  await waitFor(() => same(pixel(desktop.screenshot(before), 350, 300), [255, 255, 255]), 'the white window');

  const ws = await connect(svc.port, '/ws/EDITORPAGE');
  const reply = JSON.parse(await ws.ask('act=pavisto-capture&MODE=0&MColor=%23000&WMin=0&picType=png'));
  assert.deepEqual(reply, { act: 'pavisto-capture', STAT: 0 });

  await desktop.waitForWindow('^Pavisto$');
  const shot = path.join(scratch, 'editor.png');
  // The editor is up once the screen shows dimmed.
  await waitFor(() => same(pixel(desktop.screenshot(shot), 350, 300), [88, 88, 88]), 'the dimmed screen');
  desktop.xdotool('mousemove', 100, 100, 'mousedown', 1, 'mousemove', 200, 180, 'mousemove', 300, 250, 'mouseup', 1);
  await waitFor(() => same(pixel(desktop.screenshot(shot), 290, 254), [128, 128, 255]), 'the toolbar');
  const outline = [0, 122, 236];
  assert.deepEqual(pixel(shot, 200, 175), [255, 255, 255], 'inside the selection: the window as it was');
  assert.deepEqual(pixel(shot, 350, 300), [88, 88, 88], 'outside: the window dimmed towards black');
  assert.deepEqual(pixel(shot, 100, 175), outline, 'left edge of the selection');
  assert.deepEqual(pixel(shot, 299, 175), outline, 'right edge of the selection');
  // The toolbar stands 4 pixels below the selection, its right edge at the selection's.
  assert.deepEqual(pixel(shot, 299, 260), [128, 128, 255], 'toolbar frame, right edge');
  assert.deepEqual(pixel(shot, 290, 254), [128, 128, 255], 'toolbar frame, top edge');
  assert.deepEqual(pixel(shot, 290, 260), [222, 238, 255], 'toolbar background');

  desktop.xdotool('key', 'Escape');
  assert.deepEqual(JSON.parse(await ws.next()), { act: 'Pavisto-OnDataIn', STAT: 2, CSTAT: 0, CIMG: '' });
  ws.close();
});
