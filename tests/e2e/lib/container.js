'use strict';
// A machine of its own for a test: systemd-nspawn boots this machine's own system (/usr) as a
// container with a real systemd as its first process, an /etc that starts nearly empty and a
// network of its own (loopback only). Everything but /usr and the folders bound read-only into
// it lives in memory and goes with the container.
//
//   const box = await bootContainer({ readOnly: [checkout, buildTree] });
//   await box.run('systemctl', ['is-active', 'x.service']);   // { code, stdout, stderr }
//   fs.writeFileSync(box.path('/etc/default/x'), '...');      // its files, from outside
//   box.spawn('/srv/tool', ['arg'], { stdio: 'pipe' });       // a child process, as spawn()
//   box.processes('/srv/prog');                               // [{ pid, uid }] inside it
//   await box.stop();
//
// Each container has a machine name of its own, so tests that boot one at the same time never
// meet. Should this process die without stop(), the container is shut down too (its
// systemd-nspawn gets SIGTERM when its parent ends).
const { spawn, spawnSync, execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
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

// The cgroup trees systemd-nspawn makes the container's cgroup in, as { controllers, mount }
// (`controllers` as the tree's line of /proc/self/cgroup names them): the unified tree where one
// is mounted, and systemd's own named tree where the machine keeps one (a hybrid or legacy layout).
function cgroupTrees() {
  const trees = [];
  for (const line of fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n')) {
    const [before, after] = line.split(' - ');
    if (!after) continue;
    const mount = before.split(' ')[4];
    const [type, , options = ''] = after.split(' ');
    if (type === 'cgroup2') trees.push({ controllers: '', mount });
    else if (type === 'cgroup' && options.split(',').includes('name=systemd')) trees.push({ controllers: 'name=systemd', mount });
  }
  return trees;
}

// Why this machine cannot boot a container for a test, or '' when it can; looked at before
// trying, so that a container that fails to start on a machine that can boot one still fails.
// A machine that is itself a container often cannot: systemd-nspawn makes the new container's
// cgroup below its own, so its own cgroup must lie inside the tree this process sees (a shell
// entered into a container from outside, with nsenter, lies outside it: /proc/self/cgroup shows
// "/..") and be writable there. `searchPath` is where systemd-nspawn is looked for.
function containerUnavailable({ searchPath = process.env.PATH || '' } = {}) {
  if (!process.getuid || process.getuid() !== 0) return 'boots a container: needs root';
  const nspawn = searchPath.split(':').filter(Boolean).map((dir) => path.join(dir, 'systemd-nspawn'));
  if (!nspawn.some((file) => { try { fs.accessSync(file, fs.constants.X_OK); return true; } catch { return false; } })) {
    return 'systemd-nspawn is not installed (Debian package systemd-container)';
  }
  const virt = spawnSync('systemd-detect-virt', ['--container'], { encoding: 'utf8', env: { PATH: searchPath } });
  const inContainer = virt.status === 0 ? ` (this machine is itself a container: ${virt.stdout.trim()})` : '';
  // Lines "<id>:<controllers>:<path>".
  const own = fs.readFileSync('/proc/self/cgroup', 'utf8').split('\n').filter(Boolean).map((l) => l.split(':'));
  const trees = cgroupTrees();
  if (trees.length === 0) return `no cgroup tree is mounted${inContainer}`;
  for (const { controllers, mount } of trees) {
    const entry = own.find((fields) => fields[1] === controllers);
    const cgroup = entry ? entry.slice(2).join(':') : null;
    if (cgroup === null) return `this process has no cgroup in the tree at ${mount}${inContainer}`;
    if (cgroup.split('/').includes('..')) {
      return `this process's cgroup ${cgroup} lies outside the cgroup tree at ${mount}${inContainer}`;
    }
    const folder = path.join(mount, cgroup);
    try {
      if (!fs.statSync(folder).isDirectory()) throw new Error('not a folder');
      fs.accessSync(folder, fs.constants.W_OK);
    } catch (err) {
      return `this process's cgroup ${folder} cannot be written (${err.code || err.message})${inContainer}`;
    }
  }
  return '';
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
    // Starts a program the same way, as child_process.spawn does (`options` for its standard
    // streams); it runs until it ends by itself.
    spawn: (program, programArgs = [], options = {}) => spawn('nsenter',
      ['-t', String(init), '-a', '--', program, ...programArgs], { ...options, env: { PATH, LANG: 'C.UTF-8' } }),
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

module.exports = { bootContainer, containerUnavailable };
