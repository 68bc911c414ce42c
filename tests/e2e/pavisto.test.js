'use strict';
// The screen-capture program through the running service, on a desktop of its own (Xvfb with
// openbox and a session of the unprivileged test account, as whom the service starts the
// program): whole-screen and web-page captures over a WebSocket (npm ws), over plain HTTP with
// cgevents, and once from a page in headless Chromium.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { desktopAvailable, startDesktop } = require('./lib/desktop');
const { startService, assertHandedTo } = require('./lib/service');
const { openPage } = require('./lib/browser');
const { connect } = require('./lib/wsclient');
const { decode, pixel, near, difference } = require('./lib/pictures');
const { waitFor, lines } = require('./lib/wait');

const skip = !desktopAvailable() && 'the desktop session needs root';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const BANDS = [[220, 0, 0], [0, 170, 0], [0, 0, 220], [220, 220, 0], [0, 200, 200], [200, 0, 200]];

// A page 1200 pixels wide whose coloured bands (500 pixels each, BANDS in turn) a script places
// once the page has loaded.
function bandsPage(height) {
  const colours = BANDS.map((c) => `'rgb(${c.join(',')})'`).join(',');
  return `<!doctype html><html><head><style>html,body{margin:0;padding:0}
body{width:1200px;height:${height}px;background:#fff}</style></head><body><script>
addEventListener('load', function () { var c = [${colours}];
  for (var y = 0, i = 0; y < ${height}; y += 500, i++) { var d = document.createElement('div');
    d.style.cssText = 'position:absolute;left:0;width:1200px;height:500px;top:' + y + 'px;background:' + c[i % 6];
    document.body.appendChild(d); } });
</script></body></html>`;
}

// An 800 x 600 page in one colour: `c` of its query (six hex digits), white without it.
function solidPage(query) {
  const c = /^[0-9a-f]{6}$/.test(query.get('c') || '') ? query.get('c') : 'ffffff';
  return `<!doctype html><html><head><style>html,body{margin:0;padding:0}
body{width:800px;height:600px;background:#${c}}</style></head><body></body></html>`;
}

// A page 1200 x 12000 of BANDS under a header fixed to the window (100 pixels of HEADER).
const HEADER = [250, 130, 0];
function fixedHeaderPage() {
  const bands = [];
  for (let y = 0, i = 0; y < 12000; y += 500, i += 1) {
    bands.push(`<div style="position:absolute;left:0;top:${y}px;width:1200px;height:500px;background:rgb(${BANDS[i % 6].join(',')})"></div>`);
  }
  return `<!doctype html><html><head><style>html,body{margin:0;padding:0}
body{width:1200px;height:12000px;background:#fff}
#bar{position:fixed;left:0;top:0;width:100%;height:100px;background:rgb(${HEADER.join(',')});z-index:9}</style></head>
<body><div id="bar"></div>${bands.join('')}</body></html>`;
}

// A page 6000 x 1000, green, with a blue block in its last 100 columns.
function widePage() {
  return `<!doctype html><html><head><style>html,body{margin:0;padding:0}
body{width:6000px;height:1000px;background:rgb(0,170,0);position:relative}</style></head>
<body><div style="position:absolute;left:5900px;top:0;width:100px;height:1000px;background:rgb(0,0,220)"></div></body></html>`;
}

function servePage(url) {
  const { pathname, searchParams } = new URL(url, 'http://pages.test');
  switch (pathname) {
    case '/bands': return bandsPage(3000);
    case '/solid': return solidPage(searchParams);
    // Green when the query's "e" arrived as the emoji the page asked for, red otherwise.
    case '/echo': return solidPage(new URLSearchParams({ c: searchParams.get('e') === '\u{1F600}' ? '00aa00' : 'dc0000' }));
    case '/fixed': return fixedHeaderPage();
    case '/wide': return widePage();
    default: return bandsPage(1000);
  }
}

let desktop;
let svc;
let pages;
let pagesPort;
const windows = [];
// The page /held is answered once the test lets it go (letHeldGo), so that a web page capture stays
// open for as long as the test needs it to.
let heldUntil = Promise.resolve();
let letHeldGo = () => {};
function holdPage() {
  heldUntil = new Promise((r) => { letHeldGo = r; });
}

before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  svc = await startService({ env: desktop.serviceEnv, programs: { 'Pavisto/Pavisto': process.env.ORVANE_PAVISTO_BIN } });
  pages = http.createServer(async (req, res) => {
    if (req.url === '/held') await heldUntil;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(servePage(req.url));
  });
  pages.listen(0, '127.0.0.1');
  await once(pages, 'listening');
  pagesPort = pages.address().port;
});

after(async () => {
  letHeldGo();
  for (const w of windows) w.kill();
  if (pages) pages.close();
  if (svc) await svc.stop();
  if (desktop) await desktop.stop();
});

// A test window on the desktop, in front; its X window id.
async function openWindow(title, maximized = false) {
  const child = spawn(process.env.ORVANE_TEST_WINDOW, maximized ? [title, 'maximized'] : [title], {
    env: desktop.clientEnv, stdio: 'ignore',
  });
  windows.push(child);
  const id = await desktop.waitForWindow(`^${title}$`);
  desktop.xdotool('windowactivate', '--sync', id);
  await waitFor(() => desktop.xdotool('getactivewindow').trim() === id, 'the window in front');
  if (maximized) await waitFor(() => windowState(id).includes('MAXIMIZED_VERT'), 'the window maximised');
  // Drawn at its size: its top left and bottom right quarters show their colours where the window
  // lies now (a maximised window may still be growing).
  await waitFor(() => {
    const g = desktop.geometry(id);
    return near(desktop.pixel(g.x + g.width / 4, g.y + g.height / 4), [230, 40, 40], 30) &&
      near(desktop.pixel(g.x + (3 * g.width) / 4, g.y + (3 * g.height) / 4), [240, 200, 40], 30);
  }, 'the window drawn');
  return { id, child };
}

function windowState(id) {
  return desktop.xprop('-id', id, '_NET_WM_STATE');
}

// The X events of a window's structure and properties (xev's lines: "UnmapNotify event, ..."),
// each as it comes from now on: a state the window is in for a moment only is seen all the same.
// stop() ends the watch.
async function windowEvents(id) {
  const xev = spawn('xev', ['-id', id, '-event', 'structure', '-event', 'property'], {
    env: desktop.clientEnv, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const seen = lines(xev.stdout);
  // xev says nothing until an event comes: once a property the test sets on the window shows,
  // xev is listening.
  await waitFor(() => {
    desktop.xprop('-id', id, '-f', '_ORVANE_WATCHED', '8s', '-set', '_ORVANE_WATCHED', 'yes');
    return seen.seen.some((l) => l.includes('(_ORVANE_WATCHED)'));
  }, 'xev listening', 60000, 100);
  return { waitFor: (pattern) => seen.waitFor(pattern), stop: () => xev.kill() };
}

// A WebSocket to the service whose next() gives the next message as JSON.
async function openSocket() {
  const ws = await connect(svc.port, '/ws/CAPTUREKEY');
  const next = ws.next;
  ws.next = async (ms = 90000) => JSON.parse(await next(ms));
  return ws;
}

// One capture over a WebSocket: the reply and then the event.
async function capture(query) {
  const ws = await openSocket();
  ws.send(`act=pavisto-capture&${query}`);
  const reply = await ws.next();
  assert.deepEqual(reply, { act: 'pavisto-capture', STAT: 0 });
  const event = await ws.next();
  ws.close();
  return event;
}

function get(pathname, params) {
  const url = `http://127.0.0.1:${svc.port}${pathname}?${new URLSearchParams(params)}`;
  return new Promise((resolve, reject) => {
    execFile('curl', ['-sS', '--max-time', '20', url], { maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) return reject(new Error(stderr || err.message));
      resolve(JSON.parse(stdout.slice(1, -1)));
    });
  });
}

const exchange = (name = '') => path.join(svc.drive, 'Pavisto', name);
const picture = (event) => Buffer.from(event.CIMG, 'base64');

test('whole screen over a WebSocket: the picture is the screen as ImageMagick grabs it', { skip }, async () => {
  const shown = await openWindow('whole screen');
  const event = await capture('MODE=2&picType=jpg');
  assert.equal(event.act, 'Pavisto-OnDataIn');
  assert.equal(event.STAT, 2);
  assert.equal(event.CSTAT, 4);
  const jpeg = picture(event);
  assert.equal(jpeg.subarray(0, 3).toString('hex'), 'ffd8ff');

  const file = path.join(os.tmpdir(), `pavisto-e2e-${process.pid}.png`);
  desktop.screenshot(file);
  const screen = decode(file);
  const shot = decode(jpeg);
  assert.deepEqual([shot.width, shot.height], [screen.width, screen.height]);
  // Within JPEG's error: no further from the screen than the screen's own JPEG at that quality.
  const reference = decode(execFileSync('convert', [file, '-quality', '90', '-sampling-factor', '2x2', 'jpeg:-']));
  fs.rmSync(file);
  const d = difference(shot, screen, 40);
  const r = difference(reference, screen, 40);
  assert.ok(d.mean <= r.mean * 1.5 + 0.2 && d.share <= r.share * 1.5 + 0.0005, JSON.stringify({ d, r }));

  const png = picture(await capture('MODE=2&picType=png'));
  assert.equal(png.subarray(0, 4).toString('latin1'), '\x89PNG');
  const exact = difference(decode(png), screen, 0);
  assert.ok(exact.share < 0.001, JSON.stringify(exact));

  // The exchange folder is root's, shared with the desktop user alone, and its files are theirs.
  assertHandedTo(exchange(), desktop.user.name);
  for (const name of ['PVX.cfg', 'cap.jpg', 'Pavisto.lock']) {
    const f = fs.lstatSync(exchange(name));
    assert.equal(f.mode & 0o777, 0o600, name);
    assert.equal(f.uid, desktop.user.uid, name);
  }
  assert.match(fs.readFileSync(exchange('PVX.cfg'), 'latin1'), /\[INFOS\]\r\nLERROR=0\r\n/);
  shown.child.kill();
  // A window that is gone has no properties left to read (a search of all windows would race with
  // other windows coming and going).
  await waitFor(() => desktop.xprop('-id', shown.id, 'WM_NAME') === '', 'the window closed');
});

test('plain HTTP: the event comes through cgevents, once', { skip }, async () => {
  const { OVLID } = await get('/config', {});
  const reply = await get('/pavisto/capture', { MODE: 2, picType: 'png', OVLID });
  assert.deepEqual(reply, { act: 'pavisto-capture', STAT: 0 });
  let events = [];
  for (const end = Date.now() + 60000; events.length === 0 && Date.now() < end; await sleep(200)) {
    events = (await get('/cgevents', { evs: 'Pavisto-OnDataIn', OVLID })).EVDS;
  }
  assert.equal(events.length, 1);
  assert.equal(events[0].CSTAT, 4);
  assert.equal(picture(events[0]).subarray(1, 4).toString(), 'PNG');
  assert.deepEqual((await get('/cgevents', { evs: 'Pavisto-OnDataIn', OVLID })).EVDS, []);
});

test('web page: the whole page with what its script drew, without scroll bars', { skip }, async () => {
  const event = await capture(`MODE=3&picType=png&CURL=${encodeURIComponent(`http://127.0.0.1:${pagesPort}/bands`)}`);
  assert.equal(event.CSTAT, 3);
  const jpeg = picture(event);
  assert.equal(jpeg.subarray(0, 3).toString('hex'), 'ffd8ff'); // JPEG whatever picType says
  const shot = decode(jpeg);
  assert.deepEqual([shot.width, shot.height], [1200, 3000]);
  for (let y = 250, i = 0; y < 3000; y += 500, i += 1) {
    for (const x of [2, 600, 1197]) { // 1197: where a scroll bar would be
      assert.ok(near(pixel(shot, x, y), BANDS[i], 16), `band ${i} at ${x},${y}: ${pixel(shot, x, y)}`);
    }
  }
});

// A page capture over a WebSocket; the picture decoded, after the run ended with code 3.
async function capturePage(address) {
  const event = await capture(`MODE=3&CURL=${encodeURIComponent(address)}`);
  assert.equal(event.CSTAT, 3);
  assert.notEqual(event.CIMG, '', 'a picture');
  return decode(picture(event));
}

function assertSolid(shot, colour, what) {
  assert.deepEqual([shot.width, shot.height], [800, 600], what);
  for (const [x, y] of [[5, 5], [400, 300], [795, 595]]) {
    assert.ok(near(pixel(shot, x, y), colour, 16), `${what} at ${x},${y}: ${pixel(shot, x, y)}`);
  }
}

test('web page: an address with a line break is loaded without it, never an earlier run\'s', { skip }, async () => {
  const page = `http://127.0.0.1:${pagesPort}/solid`;
  assertSolid(await capturePage(`${page}?c=dc0000`), [220, 0, 0], 'the earlier page');
  // Left out, as a browser leaves line breaks out of an address.
  assertSolid(await capturePage(`${page}?c=00aa\r\n00`), [0, 170, 0], 'an address with a line break');
});

test('web page: a long address is loaded whole', { skip }, async () => {
  // The colour comes after a query well past 127 and 256 bytes.
  assertSolid(await capturePage(`http://127.0.0.1:${pagesPort}/solid?pad=${'q'.repeat(300)}&c=0000dc`), [0, 0, 220], 'a long address');
});

test('web page: a character the exchange file\'s code page lacks reaches the page as given', { skip }, async () => {
  assertSolid(await capturePage(`http://127.0.0.1:${pagesPort}/echo?e=\u{1F600}`), [0, 170, 0], 'an emoji in the query');
});

test('web page: an element fixed to the window appears once, at the top', { skip }, async () => {
  const shot = await capturePage(`http://127.0.0.1:${pagesPort}/fixed`);
  assert.deepEqual([shot.width, shot.height], [1200, 12000]);
  assert.ok(near(pixel(shot, 600, 50), HEADER, 16), `the header: ${pixel(shot, 600, 50)}`);
  for (const y of [150, 4096 + 50, 7904 + 50, 8192 + 50, 11950]) {
    const band = BANDS[Math.floor(y / 500) % 6];
    assert.ok(near(pixel(shot, 600, y), band, 16), `content at ${y}: ${pixel(shot, 600, y)}, not ${band}`);
  }
});

test('web page: a page wider than a texture comes out to its right edge', { skip }, async () => {
  const shot = await capturePage(`http://127.0.0.1:${pagesPort}/wide`);
  assert.deepEqual([shot.width, shot.height], [6000, 1000]);
  for (const x of [10, 4096 + 10, 5850]) assert.ok(near(pixel(shot, x, 500), [0, 170, 0], 16), `${x}: ${pixel(shot, x, 500)}`);
  assert.ok(near(pixel(shot, 5995, 500), [0, 0, 220], 16), `the right edge: ${pixel(shot, 5995, 500)}`);
  assert.match(fs.readFileSync(exchange('PVX.cfg'), 'latin1'), /\[INFOS\]\r\nLERROR=0\r\n/);
});

test('web page: a local address is not loaded, the run ends with an empty picture', { skip }, async () => {
  const event = await capture(`MODE=3&CURL=${encodeURIComponent('file:///etc/passwd')}`);
  assert.equal(event.CSTAT, 3);
  assert.equal(event.CIMG, '');
  assert.equal(fs.statSync(exchange('cap.jpg')).size, 0);
});

test('WMin 1: the caller\'s window is minimised for the grab and comes back maximised', { skip }, async (t) => {
  const caller = await openWindow('caller', true);
  const events = await windowEvents(caller.id);
  t.after(() => events.stop());
  const ws = await openSocket();
  ws.send('act=pavisto-capture&MODE=2&WMin=1&picType=png');
  assert.equal((await ws.next()).STAT, 0);
  const event = await ws.next();
  ws.close();
  assert.equal(event.CSTAT, 4);
  // Minimised, the window was unmapped during the run: X told so, however short it was.
  await events.waitFor(/^UnmapNotify event/);
  // The grab shows the desktop without the window: its quarters are nowhere in the middle.
  const shot = decode(picture(event));
  assert.ok(!near(pixel(shot, 320, 200), [230, 40, 40], 30) && !near(pixel(shot, 960, 520), [240, 200, 40], 30));
  await waitFor(() => {
    const state = windowState(caller.id);
    return !state.includes('HIDDEN') && state.includes('MAXIMIZED_VERT') && state.includes('MAXIMIZED_HORZ');
  }, 'the window back, maximised');
  await waitFor(() => desktop.xdotool('getactivewindow').trim() === caller.id, 'the window in front');
  caller.child.kill();
});

test('a second start while a run is open writes only LERROR', { skip }, async () => {
  const cfg = () => fs.readFileSync(exchange('PVX.cfg'), 'latin1');
  const key = (name) => (cfg().match(new RegExp(`^${name}=(.*)\\r$`, 'm')) || [])[1];
  const ws = await openSocket();
  // The first run stays open while its page is held: until the second start has ended (the
  // program itself waits for a page at most 15 s).
  holdPage();
  ws.send(`act=pavisto-capture&MODE=3&CURL=${encodeURIComponent(`http://127.0.0.1:${pagesPort}/held`)}`);
  assert.equal((await ws.next()).STAT, 0);
  await waitFor(() => key('STAT') === '1', 'the first run to start');
  const cstatBefore = key('CSTAT');
  const pictureBefore = fs.readFileSync(exchange('cap.jpg'));
  // Marked in one step (a new file renamed over the old), as the programs write it: the open run
  // may still be reading its page address.
  const marked = exchange('PVX.cfg.test');
  fs.writeFileSync(marked, cfg().replace(/^LERROR=.*\r$/m, 'LERROR=marked\r'), { mode: 0o600 });
  fs.chownSync(marked, desktop.user.uid, desktop.user.gid);
  fs.renameSync(marked, exchange('PVX.cfg'));

  ws.send('act=pavisto-capture&MODE=2&picType=png');
  assert.equal((await ws.next()).STAT, 0);
  await waitFor(() => key('LERROR') === '0', 'the second start to end');
  assert.equal(key('STAT'), '0'); // as the service left it: the second start wrote nothing else
  assert.equal(key('CSTAT'), cstatBefore);
  assert.deepEqual(fs.readFileSync(exchange('cap.jpg')), pictureBefore);

  letHeldGo();
  const event = await ws.next();
  assert.equal(event.CSTAT, 3); // the open run's result
  assert.deepEqual([decode(picture(event)).width, decode(picture(event)).height], [1200, 1000]);
  // Served for a while: no second event follows.
  await sleep(500);
  assert.equal(ws.pending(), 0);
  ws.close();
});

test('a page in headless Chromium gets the screen', { skip }, async () => {
  const browser = await openPage('pavisto.html');
  try {
    const page = await browser.newPage(`port=${svc.port}`);
    const r = await page.evaluate(() => window.captureScreen());
    assert.deepEqual(r.reply, { act: 'pavisto-capture', STAT: 0 });
    assert.equal(r.event.act, 'Pavisto-OnDataIn');
    assert.equal(r.event.CSTAT, 4);
    const shot = decode(Buffer.from(r.event.CIMG, 'base64'));
    assert.deepEqual([shot.width, shot.height], [1280, 720]);
  } finally {
    await browser.close();
  }
});
