'use strict';
// Starts the service core for one test file: the program is copied into a fresh folder of its
// own (the text store lives in the program folder), the drive root and registry point at
// temporary folders, and its first output line gives the port.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');

async function startService() {
  const bin = process.env.ORVANE_SERVICE_BIN;
  if (!bin) throw new Error('ORVANE_SERVICE_BIN is not set (run the tests through ctest)');
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-e2e-'));
  const programFolder = path.join(root, 'program');
  fs.mkdirSync(programFolder);
  fs.mkdirSync(path.join(root, 'drive'));
  fs.mkdirSync(path.join(root, 'registry'));
  const program = path.join(programFolder, path.basename(bin));
  fs.copyFileSync(bin, program);
  fs.chmodSync(program, 0o755);

  const child = spawn(program, [], {
    env: {
      ...process.env,
      ORVANE_DRIVE_ROOT: path.join(root, 'drive'),
      ORVANE_REGISTRY_DIR: path.join(root, 'registry'),
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('service did not start: ' + out)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited with ${code}: ${out}`));
    });
  });
  child.stdout.resume();

  return {
    port,
    programFolder,
    child,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

module.exports = { startService };
