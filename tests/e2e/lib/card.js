'use strict';
// The identity-card program behind the service's "uc" bridge, for end-to-end tests: a working
// folder that the desktop account can read, holding the simulated card reader and its fixture
// (see platform/cardreader/simulated.cpp), the service started with both, and what tests look
// at afterwards (the program's processes, its settings file, the photo it sent).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop } = require('./desktop');
const { startService } = require('./service');
const { SLOW_MS } = require('./wait');

const SAMID = '05.01-20240101-0000000001-1234567890';

// A card: a Chinese name, an address with a quotation mark and a backslash, a 5 × 3 photo (an
// odd width, so the BMP's rows are padded) and fingerprint bytes.
const CARD = {
  fields: {
    name: '张三丰', sex: '1', nation: '01', birth: '19700101',
    address: '北京市东城区"长安街"\\1号', number: '11010119700101001X',
    authority: '北京市公安局', from: '20200101', until: '20400101',
  },
  latestAddress: '上海市浦东新区 8号',
  fingerprints: Buffer.from([0x0a, 0xff, 0x00, 0x43]),
  photo: { width: 5, height: 3, rgb: Buffer.from(Array.from({ length: 45 }, (_, i) => (i * 37 + 11) % 256)) },
};

function writeFile(file, content) {
  fs.writeFileSync(file, content, { mode: 0o644 });
  fs.chmodSync(file, 0o644);
}

// The fixture and the simulator in a folder of their own that the desktop account can read.
function makeReaderFolder() {
  const sim = process.env.ORVANE_CARDREADER_SIM;
  if (!sim) throw new Error('ORVANE_CARDREADER_SIM is not set (run the tests through ctest)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-card-'));
  fs.chmodSync(dir, 0o755);
  const lib = path.join(dir, 'libcardreader_sim.so');
  fs.copyFileSync(sim, lib);
  fs.chmodSync(lib, 0o755);
  const fixture = path.join(dir, 'fixture');
  fs.mkdirSync(fixture, { mode: 0o755 });
  writeFile(path.join(fixture, 'reader.txt'), `port=3\nsamid=${SAMID}\n`);
  return {
    dir,
    env: { ORVANE_CARDREADER_LIB: lib, ORVANE_CARDREADER_FIXTURE: fixture },
    // A card without `photo` holds none; `fault` makes its reads go wrong ("away": it is taken
    // away while it is read, "nofiles": the library writes no card files).
    insertCard(card = CARD) {
      const folder = path.join(fixture, 'card');
      fs.rmSync(folder, { recursive: true, force: true });
      fs.mkdirSync(folder, { mode: 0o755, recursive: true });
      fs.chmodSync(folder, 0o755);
      writeFile(path.join(folder, 'card.txt'),
        Object.entries(card.fields).map(([k, v]) => `${k}=${v}\n`).join(''));
      if (card.photo) {
        const { width, height, rgb } = card.photo;
        writeFile(path.join(folder, 'photo.ppm'), Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), rgb]));
      }
      if (card.latestAddress) writeFile(path.join(folder, 'newadd.txt'), card.latestAddress);
      if (card.fingerprints) writeFile(path.join(folder, 'FP.dat'), card.fingerprints);
      if (card.fault) writeFile(path.join(folder, 'fault.txt'), card.fault);
    },
    removeCard() {
      fs.rmSync(path.join(fixture, 'card'), { recursive: true, force: true });
    },
    remove() {
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The service with the card program in DeduriVar/Kestimo and the simulated reader behind it.
async function startCardService(desktop, reader) {
  const svc = await startService({
    env: { ...desktop.serviceEnv, ...reader.env },
    driveFiles: { 'DeduriVar/Kestimo/Kestimo.exe': process.env.ORVANE_KESTIMO_BIN },
  });
  svc.kestimoFolder = path.join(svc.drive, 'DeduriVar', 'Kestimo');
  svc.kestimo = path.join(svc.kestimoFolder, 'Kestimo.exe');
  return svc;
}

// A desktop session, the reader folder with a card on the reader, and the card service started
// as root for that session; stop() ends and removes them all, card programs left running included.
async function startCardSession() {
  const session = { desktop: await startDesktop({ wm: false }) };
  session.stop = async () => {
    if (session.svc) {
      for (const pid of processesOf(session.svc.kestimo)) process.kill(pid, 'SIGKILL');
      await session.svc.stop();
    }
    if (session.reader) session.reader.remove();
    await session.desktop.stop();
  };
  try {
    session.reader = makeReaderFolder();
    session.reader.insertCard();
    session.svc = await startCardService(session.desktop, session.reader);
  } catch (e) {
    await session.stop();
    throw e;
  }
  return session;
}

// Process ids of the running processes of a program file.
function processesOf(program) {
  const pids = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === program) pids.push(Number(pid));
    } catch { /* gone, or not ours to read */ }
  }
  return pids;
}

// Waits until the program runs in exactly `count` processes (at most `ms`); their ids.
async function waitForProcesses(program, count, ms = SLOW_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const pids = processesOf(program);
    if (pids.length === count || Date.now() > end) return pids;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One key of an INI file; undefined when it is missing.
function iniValue(file, section, key) {
  let current = null;
  for (const line of fs.readFileSync(file, 'latin1').split(/\r?\n/)) {
    const s = line.match(/^\s*\[(.*)\]\s*$/);
    if (s) { current = s[1].trim().toLowerCase(); continue; }
    const eq = line.indexOf('=');
    if (current === section.toLowerCase() && eq > 0 && line.slice(0, eq).trim().toLowerCase() === key.toLowerCase()) {
      return line.slice(eq + 1).trim();
    }
  }
  return undefined;
}

// The pixels of a 24-bit BMP as RGB bytes row by row from the top.
function bmpPixels(bmp) {
  assert(bmp.toString('latin1', 0, 2) === 'BM', 'not a BMP');
  const offset = bmp.readUInt32LE(10);
  const width = bmp.readInt32LE(18);
  const height = bmp.readInt32LE(22);
  assert(bmp.readUInt16LE(28) === 24, 'not 24 bits a pixel');
  const rowBytes = Math.ceil((width * 3) / 4) * 4;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    const row = offset + (height - 1 - y) * rowBytes;
    for (let x = 0; x < width; x++) {
      const p = row + x * 3;
      rgb.set([bmp[p + 2], bmp[p + 1], bmp[p]], (y * width + x) * 3);
    }
  }
  return { width, height, rgb };
}

// A page's call of the card program through "uc".
const ucCall = (sub) => `act=uc-${sub}&ctrln=Kestimo&rap=Kestimo.exe`;

// For the test file that calls it: a card session started before its tests, with a WebSocket
// page on its service, both ended after them. `.session` and `.ws` hold them once started.
function useCardSession(skip) {
  const { before, after } = require('node:test');
  const { connect } = require('./wsclient');
  const run = {};
  before(async () => {
    if (skip) return;
    run.session = await startCardSession();
    run.ws = await connect(run.session.svc.port);
  });
  after(async () => {
    if (run.ws) run.ws.close();
    if (run.session) await run.session.stop();
  });
  return run;
}

function assert(ok, message) {
  if (!ok) throw new Error(message);
}

module.exports = {
  CARD, SAMID, makeReaderFolder, startCardService, startCardSession, useCardSession, ucCall, processesOf, waitForProcesses,
  iniValue, bmpPixels,
};
