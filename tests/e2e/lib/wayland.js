'use strict';
// A Wayland desktop for end-to-end tests, as a user of a wlroots desktop has it: the compositor
// sway on its headless back end with software rendering (no graphics card needed), its rootless
// Xwayland for X programs, a session bus (dbus-run-session) on which the desktop's screenshot
// portal (xdg-desktop-portal with the wlroots back end xdg-desktop-portal-wlr, which takes the
// picture with grim and needs PipeWire, and the gtk back end for the portal's own permission
// check) starts when first asked, all run as an unprivileged test account. Its logind record
// (tests/support/fake-loginctl) says Type=wayland and names no Display, as GDM's Wayland sessions
// do; the service finds the session's displays through the session's own processes.
//
// `portal: false` gives the session a bus on which nothing starts by itself: no portal answers.
// `rules` adds lines to the compositor's configuration (where it places windows, say).
//
// Needs root (to create the account and to switch to it) and the packages of the test set;
// `waylandUnavailable()` says why not, or '' when it can run.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { testUser } = require('./desktop');
const { waitFor, SLOW_MS } = require('./wait');

const SUPPORT = path.join(__dirname, '..', '..', 'support');
// An account of its own: the session's displays are found among this user's processes, which
// must not be those of an X desktop test running at the same time.
const USER = 'orvane-wl';
const WIDTH = 1280;
const HEIGHT = 720;

function onPath(program) {
  return (process.env.PATH || '/usr/bin:/bin').split(':').some((d) => {
    try {
      fs.accessSync(path.join(d, program), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

function waylandUnavailable() {
  if (!process.getuid || process.getuid() !== 0) return 'the Wayland session needs root';
  const missing = ['sway', 'Xwayland', 'dbus-run-session', 'pipewire', 'grim', 'setpriv']
    .filter((p) => !onPath(p));
  if (!fs.existsSync('/usr/libexec/xdg-desktop-portal-wlr')) missing.push('xdg-desktop-portal-wlr');
  return missing.length ? `not installed: ${missing.join(', ')} (scripts/install-deps.sh test)` : '';
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// The processes whose environment names this runtime folder: the session's, whoever started them
// (the compositor's programs set up sessions of their own), and the programs the service started
// in it.
function sessionPids(runtime) {
  const needle = Buffer.from(`\0XDG_RUNTIME_DIR=${runtime}\0`);
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const env = Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${entry}/environ`)]);
      if (env.includes(needle)) pids.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return pids;
}

async function startWaylandDesktop({ portal = true, rules = [] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-wayland-'));
  fs.chmodSync(dir, 0o755);
  const user = testUser(USER);
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.chownSync(runtime, user.uid, user.gid);

  // One process of the session's own keeps its environment, as a desktop's programs do; it tells
  // the test the displays too.
  const envFile = path.join(runtime, 'session.env');
  const witness = path.join(dir, 'witness.sh');
  fs.writeFileSync(witness, `#!/bin/sh\nenv > "${envFile}.new" && mv "${envFile}.new" "${envFile}"\nexec sleep 100000\n`,
    { mode: 0o755 });
  const config = path.join(dir, 'sway.conf');
  fs.writeFileSync(config, [
    'xwayland enable',
    `output HEADLESS-1 resolution ${WIDTH}x${HEIGHT}`,
    // Windows stack and keep the place and size they ask for, as on a stacking desktop.
    'for_window [app_id=".*"] floating enable',
    'for_window [class=".*"] floating enable',
    'default_border none',
    'default_floating_border none',
    ...rules,
    'exec dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP',
    'exec pipewire',
    `exec ${witness}`,
    '',
  ].join('\n'), { mode: 0o644 });
  const bus = [];
  if (!portal) {
    // The session bus's usual set-up without its service folders: nothing starts on demand.
    const conf = path.join(dir, 'bus.conf');
    fs.writeFileSync(conf, fs.readFileSync('/usr/share/dbus-1/session.conf', 'utf8')
      .replace('<standard_session_servicedirs />', ''), { mode: 0o644 });
    bus.push('--config-file', conf);
  }
  const env = {
    PATH: '/usr/local/bin:/usr/bin:/bin',
    HOME: user.home,
    USER: user.name,
    LOGNAME: user.name,
    XDG_RUNTIME_DIR: runtime,
    XDG_CURRENT_DESKTOP: 'sway',
    XDG_SESSION_TYPE: 'wayland',
    WLR_BACKENDS: 'headless',
    WLR_LIBINPUT_NO_DEVICES: '1',
    WLR_RENDERER: 'pixman',
    LC_ALL: 'C.UTF-8',
  };
  const sway = spawn('setpriv', [`--reuid=${user.uid}`, `--regid=${user.gid}`, '--init-groups',
    'dbus-run-session', ...bus, '--', 'sway', '-c', config], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  sway.stderr.on('data', (d) => { said = (said + d).slice(-3000); });

  // Ends every process of the session, the compositor last, then removes its folder. Root's
  // helper of the document portal (fusermount3) is left to unmount its folder and end by itself
  // once the portal has gone.
  const takeDown = async () => {
    for (const pid of sessionPids(runtime)) {
      try {
        if (fs.statSync(`/proc/${pid}`).uid === user.uid) process.kill(pid, 'SIGTERM');
      } catch { /* gone */ }
    }
    if (sway.exitCode === null && sway.signalCode === null) {
      sway.kill('SIGTERM');
      await Promise.race([once(sway, 'exit'), sleep(5000)]);
    }
    await waitFor(() => sessionPids(runtime).length === 0, 'the session to end', 10000).catch(() => {
      for (const pid of sessionPids(runtime)) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
      }
    });
    try {
      execFileSync('umount', ['-l', path.join(runtime, 'doc')], { stdio: 'ignore' });
    } catch {
      // not mounted
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };

  let sessionEnv;
  try {
    sessionEnv = await waitFor(() => {
      if (sway.exitCode !== null || sway.signalCode !== null) throw new Error(`sway ended: ${said.trim()}`);
      if (!fs.existsSync(envFile)) return false;
      return Object.fromEntries(fs.readFileSync(envFile, 'utf8').split('\n').filter((l) => l.includes('='))
        .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    }, 'the Wayland session to start', 30000);
    if (!sessionEnv.WAYLAND_DISPLAY || !sessionEnv.DISPLAY) throw new Error(`the session names no displays: ${JSON.stringify(sessionEnv)}`);
  } catch (e) {
    await takeDown();
    throw e;
  }

  // What logind would say: the test account's active Wayland session, with no X display named.
  const answers = path.join(dir, 'loginctl');
  fs.mkdirSync(answers);
  fs.writeFileSync(path.join(answers, 'session-w1'),
    `Name=${user.name}\nUser=${user.uid}\nType=wayland\nActive=yes\nDisplay=\n`);
  fs.writeFileSync(path.join(answers, 'list'), `w1 ${user.uid} ${user.name} seat0 tty2\n`);

  // Runs a program as the session's user in the session's environment.
  const asUser = (program, args) => ['setpriv', [`--reuid=${user.uid}`, `--regid=${user.gid}`, '--init-groups',
    'env', '-i', ...Object.entries(sessionEnv).map(([k, v]) => `${k}=${v}`), program, ...args.map(String)]];
  const runAsUser = (program, ...args) => {
    const [cmd, argv] = asUser(program, args);
    return execFileSync(cmd, argv, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  };
  const visible = (pattern) => {
    try {
      return runAsUser('xdotool', 'search', '--onlyvisible', '--name', pattern).trim().split('\n').filter(Boolean);
    } catch {
      return []; // xdotool ends with a failure when it finds none
    }
  };

  const desktop = {
    user,
    width: WIDTH,
    height: HEIGHT,
    display: sessionEnv.DISPLAY,
    waylandDisplay: sessionEnv.WAYLAND_DISPLAY,
    serviceEnv: {
      ORVANE_LOGINCTL: path.join(SUPPORT, 'fake-loginctl'),
      FAKE_LOGINCTL_DIR: answers,
    },
    // Starts a program of the session (a client on its screen); ended with the session.
    launch(program, ...args) {
      const [cmd, argv] = asUser(program, args);
      const child = spawn(cmd, argv, { stdio: 'ignore' });
      child.on('error', () => {});
      return child;
    },
    runAsUser,
    // The screen as the compositor shows it, as a PNG file (grim, as the session's user).
    screenshot(file) {
      const shot = path.join(runtime, `shot-${process.pid}.png`);
      runAsUser('grim', shot);
      fs.copyFileSync(shot, file);
      fs.rmSync(shot, { force: true });
      return file;
    },
    // The ids of the mapped X windows (on the session's Xwayland) whose names match `pattern`.
    visibleWindows: visible,
    async waitForWindow(pattern, ms = SLOW_MS) {
      const ids = await waitFor(() => {
        const found = visible(pattern);
        return found.length > 0 && found;
      }, `an X window "${pattern}"`, ms);
      return ids[ids.length - 1];
    },
    async waitForNoWindow(pattern, ms = SLOW_MS) {
      await waitFor(() => visible(pattern).length === 0, `the X window "${pattern}" to go`, ms);
    },
    xdotool(...args) {
      return runAsUser('xdotool', ...args);
    },
    stop: takeDown,
  };
  return desktop;
}

module.exports = { waylandUnavailable, startWaylandDesktop };
