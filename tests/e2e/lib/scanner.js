'use strict';
// Scanners for the end-to-end tests: SANE's test devices (and its file reader device "pnm", which
// scans /tmp/input.ppm) through a SANE configuration of the test's own, the service started with
// the scanner program in a desktop session, and what the tests read from pages and events.
const { execFileSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');
const { desktopAvailable, startDesktop } = require('./desktop');
const { startService } = require('./service');
const { SLOW_MS } = require('./wait');

const PNM_INPUT = '/tmp/input.ppm';
const QR_FIXTURE = path.join(__dirname, '..', '..', '..', 'platform', 'qr', 'tests', 'fixtures', 'chinese-quote.png');
// The text of that fixture, as qrencode encoded it.
const QR_TEXT = '扫描页"二维码"测试';

// A SANE configuration folder that the desktop user can read: dll.conf names `backends`, test.conf
// is the installed one with `options` replacing its values ({ number_of_devices: '2' }).
function saneConfig({ backends = ['test'], options = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-sane-'));
  fs.chmodSync(dir, 0o755);
  const config = {
    dir,
    setBackends(names) { fs.writeFileSync(path.join(dir, 'dll.conf'), names.join('\n') + '\n', { mode: 0o644 }); },
    setOptions(values) {
      const lines = fs.readFileSync('/etc/sane.d/test.conf', 'utf8').split('\n');
      const left = { ...values };
      const out = lines.map((line) => {
        const key = line.trim().split(/\s+/)[0];
        if (key in left) { const v = left[key]; delete left[key]; return `${key} ${v}`; }
        return line;
      });
      for (const [k, v] of Object.entries(left)) out.push(`${k} ${v}`);
      fs.writeFileSync(path.join(dir, 'test.conf'), out.join('\n'), { mode: 0o644 });
    },
    remove() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
  config.setBackends(backends);
  config.setOptions(options);
  return config;
}

// The service, its scanner program installed beside it, started in the desktop's session with the
// SANE configuration; `more` adds to startService's options (`env` to the environment).
function startScannerService(desktop, sane, more = {}) {
  return startService({
    ...more,
    env: { ...desktop.serviceEnv, SANE_CONFIG_DIR: sane.dir, ...more.env },
    programs: { 'Vevudu/VevuduMain': process.env.ORVANE_VEVUDU_BIN },
  });
}

// A desktop session, a SANE configuration (saneConfig's options) and the service with the scanner
// program (startScannerService's `more`), for one test file: start() in its `before`, stop() in
// its `after`. Holds `desktop`, `sane` and `svc` once started, and `skip` (a reason) where no
// desktop session can be made.
function scannerRun(saneOptions = {}, serviceOptions = {}) {
  return {
    skip: desktopAvailable() ? false : 'needs root for a desktop session',
    async start() {
      this.desktop = await startDesktop();
      this.sane = saneConfig(saneOptions);
      this.svc = await startScannerService(this.desktop, this.sane, serviceOptions);
    },
    async stop() {
      if (this.svc) await this.svc.stop();
      if (this.desktop) await this.desktop.stop();
      if (this.sane) this.sane.remove();
    },
  };
}

// The page the file reader device scans: white, 600 x 800, with a QR code picture (`code`, by
// default the QR fixture) three times its size, or no code. Readable by the desktop user.
function putPnmPage({ qr = true, code = QR_FIXTURE } = {}) {
  const args = ['-size', '600x800', 'xc:white'];
  if (qr) args.push('(', code, '-scale', '300%', ')', '-geometry', '+150+300', '-composite');
  execFileSync('convert', [...args, '-depth', '8', `ppm:${PNM_INPUT}`]);
  fs.chmodSync(PNM_INPUT, 0o644);
}
function removePnmPage() {
  fs.rmSync(PNM_INPUT, { force: true });
}

// A QR code picture (PNG, 4 pixels a module) at `file` whose bytes are `text` in GBK, as Chinese
// codes are often written: no UTF-8, and no character set named in the code.
function gbkCode(text, file) {
  const bytes = execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: text });
  execFileSync('qrencode', ['-8', '-s', '4', '-m', '2', '-o', file], { input: bytes });
  fs.chmodSync(file, 0o644);
  return file;
}

// Width and height of a JPEG, from its frame header.
function jpegSize(bytes) {
  assert(bytes[0] === 0xff && bytes[1] === 0xd8, 'not a JPEG');
  for (let at = 2; at + 9 < bytes.length;) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  throw new Error('no frame header');
}
function assert(ok, what) { if (!ok) throw new Error(what); }

// The EXIF tags of a JPEG as the `exif` tool reads them: { Artist: 'velmora', ... }.
function exifTags(bytes) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-exif-')), 'page.jpg');
  fs.writeFileSync(file, bytes);
  try {
    const out = execFileSync('exif', ['-m', '--no-fixup', file]).toString();
    return Object.fromEntries(out.trim().split('\n').map((l) => l.split('\t')));
  } finally {
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
}

// Width and height of the page `scanimage` scans from the device with these options.
function scanimageSize(sane, device, options = []) {
  const pnm = execFileSync('scanimage', ['-d', device, '--format=pnm', ...options],
    { env: { ...process.env, SANE_CONFIG_DIR: sane.dir }, maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'ignore'] });
  // "P5", comment lines, width, height, maximum
  const words = pnm.subarray(0, 256).toString('latin1').split('\n').filter((l) => !l.startsWith('#'))
    .join(' ').split(/\s+/);
  return { width: Number(words[1]), height: Number(words[2]) };
}

// A page on a WebSocket: request(params) resolves with the reply to its act, event() with the next
// "Vevudu-OnDataIn" event.
async function connectPage(port, key) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/${key}`);
  const messages = [];
  let wake = () => {};
  ws.on('message', (data) => { messages.push(JSON.parse(data.toString('utf8'))); wake(); });
  await once(ws, 'open');
  const take = (pred, ms, what) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => { wake = () => {}; reject(new Error(`timed out waiting for ${what}`)); }, ms);
    const check = () => {
      const i = messages.findIndex(pred);
      if (i < 0) return;
      clearTimeout(timer);
      wake = () => {};
      resolve(messages.splice(i, 1)[0]);
    };
    wake = check;
    check();
  });
  return {
    request(params, ms = SLOW_MS) {
      ws.send(new URLSearchParams(params).toString());
      return take((m) => m.act === params.act, ms, `the reply to ${params.act}`);
    },
    event(ms = SLOW_MS) { return take((m) => m.act === 'Vevudu-OnDataIn', ms, 'an event'); },
    pending() { return messages.length; },
    close() { ws.close(); },
  };
}

module.exports = {
  connectPage,
  scannerRun,
  PNM_INPUT, QR_TEXT, saneConfig, startScannerService, putPnmPage, removePnmPage, jpegSize, exifTags, scanimageSize,
  gbkCode,
};
