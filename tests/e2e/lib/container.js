'use strict';
// A machine of its own for a test: systemd-nspawn boots this machine's own system (/usr) as a
// container with a real systemd as its first process, an /etc that starts nearly empty and a
// network of its own (loopback only). Everything but /usr and the folders bound read-only into
// it lives in memory and goes with the container.
//
//   const box = await bootContainer({ readOnly: [checkout, buildTree] });
//   await box.run('systemctl', ['is-active', 'x.service']);   // { code, stdout, stderr }
//   fs.writeFileSync(box.path('/etc/default/x'), '...');      // its files, from outside
//   box.processes('/srv/prog');                               // [{ pid, uid }] inside it
//   await box.stop();
//
// Each container has a machine name of its own, so tests that boot one at the same time never
// meet. Should this process die without stop(), the container is shut down too (its
// systemd-nspawn gets SIGTERM when its parent ends).
const { spawn, execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { once } = require('node:events');
const { programPids } = require('./service');
const { waitFor } = require('./wait');

const PATH = '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin';

// Runs a program to its end (at most `timeout` ms) with a plain environment; its exit code (or the
// signal that ended it) and output.
function run(program, args, { timeout = 120000 } = {}) {
  return new Promise((resolve) => {
    execFile(program, args, { env: { PATH, LANG: 'C.UTF-8' }, maxBuffer: 16 << 20, timeout }, (err, stdout, stderr) => {
      resolve({ code: err ? (typeof err.code === 'number' ? err.code : err.signal || err.code) : 0, stdout, stderr });
    });
  });
}

// The first process of the container: the child of systemd-nspawn in a process namespace of its
// own; 0 while there is none yet.
function containerInit(nspawnPid) {
  const own = fs.readlinkSync('/proc/self/ns/pid');
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      if (!new RegExp(`^PPid:\\s+${nspawnPid}$`, 'm').test(status)) continue;
      if (fs.readlinkSync(`/proc/${entry}/ns/pid`) !== own) return Number(entry);
    } catch {
      // ended meanwhile
    }
  }
  return 0;
}

async function bootContainer({ readOnly = [] } = {}) {
  const machine = `orvane-e2e-${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
  const args = ['--pdeathsig', 'SIGTERM', '--', 'systemd-nspawn', '--quiet', '-D', '/', '--volatile=yes', '--boot',
    '--private-network', '--register=no', '--keep-unit', `--machine=${machine}`,
    ...readOnly.map((p) => `--bind-ro=${p}`), 'systemd.firstboot=off'];
  const nspawn = spawn('setpriv', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  const keep = (d) => { said = (said + d).slice(-8000); };
  nspawn.stdout.on('data', keep);
  nspawn.stderr.on('data', keep);
  let ended = null;
  const exited = once(nspawn, 'exit').then(([code, signal]) => { ended = signal || code; });
  nspawn.on('error', (err) => { ended = err.message; });

  let init = 0;
  const box = {
    machine,
    // The path under which this process reaches the container's file `p`.
    path: (p) => `/proc/${init}/root${p}`,
    // Runs a program inside the container as root, in all its namespaces, with a plain PATH.
    run: (program, programArgs = [], options) =>
      run('nsenter', ['-t', String(init), '-a', '--', program, ...programArgs], options),
    // The running processes of the container started as the program file `file`, with their users.
    processes(file) {
      const proc = box.path('/proc');
      return programPids(file, proc).map((pid) => {
        try {
          const status = fs.readFileSync(`${proc}/${pid}/status`, 'utf8');
          return { pid, uid: Number(/^Uid:\s+\d+\s+(\d+)/m.exec(status)[1]) };
        } catch {
          return null; // ended meanwhile
        }
      }).filter(Boolean);
    },
    // Shuts the container down (its systemd stops its units) and waits for its end; one that does
    // not end in time is killed with all its processes.
    async stop() {
      if (ended !== null) return;
      nspawn.kill('SIGTERM');
      let timer;
      const late = new Promise((r) => { timer = setTimeout(r, 30000, false); });
      const end = await Promise.race([exited.then(() => true), late]);
      clearTimeout(timer);
      if (!end) {
        if (init) process.kill(init, 'SIGKILL');
        nspawn.kill('SIGKILL');
        await exited;
      }
    },
  };

  const failed = async (why) => {
    await box.stop();
    return new Error(`the test container did not start (${why}); systemd-nspawn said:\n${said}`);
  };
  try {
    init = await waitFor(() => {
      if (ended !== null) throw new Error(`systemd-nspawn ended: ${ended}`);
      return containerInit(nspawn.pid);
    }, 'the container\'s first process', 60000);
  } catch (err) {
    throw await failed(err.message);
  }
  // Booted once systemd answers on its socket and has started what it starts at boot; a unit that
  // fails in a container (the machine is "degraded") does not matter here.
  try {
    await waitFor(() => {
      if (ended !== null) throw new Error(`systemd-nspawn ended: ${ended}`);
      return fs.existsSync(box.path('/run/systemd/private'));
    }, 'the socket of the container\'s systemd', 60000);
  } catch (err) {
    throw await failed(err.message);
  }
  const booted = await box.run('systemctl', ['is-system-running', '--wait'], { timeout: 90000 });
  if (!/^(running|degraded)$/m.test(booted.stdout)) {
    throw await failed(`its system is ${booted.stdout.trim() || booted.code}: ${booted.stderr.trim()}`);
  }
  return box;
}

module.exports = { bootContainer };
