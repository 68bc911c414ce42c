'use strict';
// The service program of a build folder, started as the service manager starts it (NOTIFY_SOCKET
// set), in a temporary folder of its own with libZorlin.so beside it, as installed. Ready once one
// of its ports accepts. For the benches that drive the whole program.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Resolves { child, port, tmp, program (its folder), stop() }; `env` adds to its environment.
async function startService(build, env = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-'));
  for (const f of ['program', 'drive', 'registry']) fs.mkdirSync(path.join(tmp, f));
  const program = path.join(tmp, 'program', 'Orvane');
  fs.copyFileSync(path.join(build, 'bin', 'Orvane'), program);
  fs.chmodSync(program, 0o755);
  fs.copyFileSync(path.join(build, 'lib', 'libZorlin.so'), path.join(tmp, 'program', 'libZorlin.so'));
  const child = spawn(program, [], {
    stdio: ['ignore', 'inherit', 'inherit'],
    env: {
      ...process.env,
      NOTIFY_SOCKET: path.join(tmp, 'notify'),
      ORVANE_DRIVE_ROOT: path.join(tmp, 'drive'),
      ORVANE_REGISTRY_DIR: path.join(tmp, 'registry'),
      ...env,
    },
  });
  const deadline = Date.now() + 20000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`service ended at start: ${child.exitCode}`);
    if (Date.now() > deadline) throw new Error('service did not listen');
    for (const port of [9132, 8332, 7566, 9666]) {
      if (!(await accepts(port))) continue;
      return {
        child,
        port,
        tmp,
        program: path.join(tmp, 'program'),
        async stop() {
          if (child.exitCode === null && child.signalCode === null) {
            child.kill('SIGTERM');
            await Promise.race([once(child, 'exit'), sleep(5000)]);
            if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
          }
          fs.rmSync(tmp, { recursive: true, force: true });
        },
      };
    }
    await sleep(50);
  }
}

// The build folder a bench runs: the one named as its first argument, else a Release tree of this
// checkout, as the README builds it.
function findBuild() {
  const root = path.join(__dirname, '..', '..');
  const candidates = [process.argv[2], path.join(root, 'build/release'), path.join(root, 'build/rel')];
  const found = candidates.find((p) => p && fs.existsSync(path.join(p, 'bin', 'Orvane')));
  if (!found) throw new Error('no build folder with bin/Orvane; build a Release tree or pass its folder');
  return found;
}

// Runs the bench's sections named after the build folder on its command line (all when none is),
// one after the other, each with the build folder; then ends the process, with 1 on a failure.
function runSections(sections) {
  const main = async () => {
    const build = findBuild();
    const chosen = process.argv.slice(3);
    for (const name of chosen.length ? chosen : Object.keys(sections)) {
      if (!sections[name]) throw new Error(`no section ${name}`);
      process.stderr.write(`# ${name}\n`);
      await sections[name](build);
    }
  };
  main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
}

module.exports = { startService, sleep, findBuild, runSections };
