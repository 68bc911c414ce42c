'use strict';
// A graphical desktop for end-to-end tests of the windowed programs: an X server of its own
// (Xvfb, picking a free display), the openbox window manager, and an active graphical session of
// an unprivileged test account as logind would report it (tests/support/fake-loginctl). The
// service, run as root with `desktop.serviceEnv`, then starts its programs as that account on
// this display, the way it does on a user's machine.
//
// Needs root (to create the account and to switch to it); `desktopAvailable()` tells.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { waitFor, SLOW_MS } = require('./wait');

const SUPPORT = path.join(__dirname, '..', '..', 'support');
const USER = 'orvane-desk';

function desktopAvailable() {
  return process.getuid && process.getuid() === 0;
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// The test account's uid, gid and home, created when missing.
function testUser(name = USER) {
  const out = execFileSync(path.join(SUPPORT, 'test-user.sh'), [name]).toString().trim().split(' ');
  return { name, uid: Number(out[0]), gid: Number(out[1]), home: out[2] };
}

async function startDesktop({ screen = '1280x720x24', wm = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-desktop-'));
  const displayFile = path.join(dir, 'display');
  const fd = fs.openSync(displayFile, 'w');
  // -noreset: a server resets when its last client leaves, and a client that connects meanwhile
  // (the window manager, while a look for it has just ended) is turned away.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-dpi', '96', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', fd],
  });
  fs.closeSync(fd);
  // What a program that failed to start said, with how it ended, once its output is all read.
  const lastWords = (child, name) => {
    let said = '';
    child.stderr.on('data', (d) => { said = (said + d).slice(-2000); });
    const closed = once(child.stderr, 'close');
    return async () => {
      await Promise.race([closed, sleep(2000)]);
      return `${name} ended (${child.exitCode ?? child.signalCode}): ${said.trim()}`;
    };
  };
  const xvfbWords = lastWords(xvfb, 'Xvfb');
  let openbox = null;
  // Ends the window manager and the server, then removes the desktop's folder.
  const takeDown = async (signal) => {
    for (const child of [openbox, xvfb]) {
      if (child && child.exitCode === null && child.signalCode === null) {
        child.kill(signal);
        await once(child, 'exit');
      }
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  // A desktop that does not come up is taken down again, so that no server outlives the test.
  const giveUp = async (why) => {
    await takeDown('SIGKILL');
    throw new Error(why);
  };
  // Generous: on a loaded machine with two cores a server start can take seconds.
  const deadline = Date.now() + 30000;
  while (!fs.readFileSync(displayFile, 'utf8').trim()) {
    if (xvfb.exitCode !== null) await giveUp(`Xvfb did not start: ${await xvfbWords()}`);
    if (Date.now() > deadline) await giveUp('Xvfb did not start in time');
    await sleep(20);
  }
  const display = ':' + fs.readFileSync(displayFile, 'utf8').trim();
  // The test's own X clients take their texts as UTF-8 whatever locale the caller has, or none: in
  // the C locale `xdotool type` refuses Chinese text ("Invalid multi-byte sequence"). C.UTF-8 is
  // built into the C library: no locale needs to be generated for it.
  const clientEnv = { ...process.env, DISPLAY: display, LC_ALL: 'C.UTF-8' };
  delete clientEnv.QT_QPA_PLATFORM;

  if (wm) {
    openbox = spawn('openbox', ['--sm-disable'], { env: clientEnv, stdio: ['ignore', 'ignore', 'pipe'] });
    const openboxWords = lastWords(openbox, 'openbox');
    // openbox names itself before it serves windows: wm-ready.sh waits until it shows one.
    const ready = spawn(path.join(SUPPORT, 'wm-ready.sh'), [String(SLOW_MS / 1000)], {
      env: clientEnv, stdio: 'ignore',
    });
    const started = await Promise.race([
      once(ready, 'exit').then(([code]) => (code === 0 ? 'yes' : 'late')),
      once(openbox, 'exit').then(() => 'ended'),
    ]);
    if (started === 'ended') {
      ready.kill();
      const server = xvfb.exitCode === null && xvfb.signalCode === null ? 'Xvfb runs' : await xvfbWords();
      await giveUp(`openbox did not start: ${await openboxWords()}; ${server}`);
    }
    if (started === 'late') await giveUp('openbox did not start in time');
  }

  // What logind would say: one active x11 session of the test account on this display.
  const answers = path.join(dir, 'loginctl');
  fs.mkdirSync(answers);
  let sessions = 0;
  const activate = (account) => {
    const id = `c${++sessions}`;
    fs.writeFileSync(path.join(answers, `session-${id}`),
      `Name=${account.name}\nUser=${account.uid}\nType=x11\nActive=yes\nDisplay=${display}\n`);
    fs.writeFileSync(path.join(answers, 'list.new'), `${id} ${account.uid} ${account.name} seat0 tty7\n`);
    fs.renameSync(path.join(answers, 'list.new'), path.join(answers, 'list'));
  };
  const user = testUser();
  activate(user);

  function xprop(...args) {
    try {
      return execFileSync('xprop', args, { env: clientEnv, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    } catch {
      return '';
    }
  }

  // Ids of the mapped windows whose names match `pattern`.
  function visibleWindows(pattern) {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', pattern], {
        env: clientEnv, stdio: ['ignore', 'pipe', 'ignore'],
      }).toString().trim().split('\n').filter(Boolean);
    } catch {
      return []; // xdotool ends with a failure when it finds none
    }
  }

  const desktop = {
    display,
    user,
    // Another test account's session becomes the active one on this display, as when one person
    // logs out and the next logs in; that account (created when missing).
    switchUser(name) {
      desktop.user = testUser(name);
      activate(desktop.user);
      return desktop.user;
    },
    // Environment for the service: it finds this session through its loginctl.
    serviceEnv: {
      ORVANE_LOGINCTL: path.join(SUPPORT, 'fake-loginctl'),
      FAKE_LOGINCTL_DIR: answers,
    },
    // Environment for programs the test runs on this display itself (xdotool, xclip, import).
    clientEnv,
    xprop,
    // Runs xdotool with these arguments on this display; its output.
    xdotool(...args) {
      return execFileSync('xdotool', args.map(String), { env: clientEnv }).toString();
    },
    // The whole screen as a PNG file.
    screenshot(file) {
      execFileSync('import', ['-window', 'root', file], { env: clientEnv });
      return file;
    },
    // The colour [r, g, b] on the screen at (x, y).
    pixel(x, y) {
      return [...execFileSync('import', ['-window', 'root', '-crop', `1x1+${Math.round(x)}+${Math.round(y)}`, '-depth', '8', 'rgb:-'],
        { env: clientEnv })];
    },
    // Waits until the screen shows at (x, y) what `accept(colour)` accepts: what a user would see
    // once a step has taken effect. `what` names it in the failure.
    async waitForPixel(x, y, accept, what, ms = SLOW_MS) {
      let colour;
      try {
        await waitFor(() => accept((colour = this.pixel(x, y))), `${what} at ${x},${y}`, ms, 30);
      } catch (e) {
        throw new Error(`${e.message}: the screen shows ${colour}`);
      }
      return colour;
    },
    // Waits until the window manager names this window the active one (the one that takes keys).
    async waitForActive(id, ms = SLOW_MS) {
      const active = () => {
        try {
          return execFileSync('xdotool', ['getactivewindow'], { env: clientEnv, stdio: ['ignore', 'pipe', 'ignore'] })
            .toString().trim();
        } catch {
          return ''; // none yet
        }
      };
      await waitFor(() => active() === String(id), `the window ${id} to come in front`, ms, 30);
    },
    // Where a window's own area lies on the screen, without the window manager's frame:
    // { x, y, width, height }.
    geometry(id) {
      const out = execFileSync('xwininfo', ['-id', String(id)], { env: clientEnv }).toString();
      const value = (label) => Number(new RegExp(`^\\s*${label}:\\s*(-?\\d+)$`, 'm').exec(out)[1]);
      return {
        x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height'),
      };
    },
    // Waits until a window whose name matches `pattern` (xdotool search --name) is mapped; its id.
    async waitForWindow(pattern, ms = SLOW_MS) {
      const ids = await waitFor(() => {
        const found = visibleWindows(pattern);
        return found.length > 0 && found;
      }, `a window "${pattern}"`, ms);
      return ids[ids.length - 1];
    },
    // Waits until no window whose name matches `pattern` is mapped.
    async waitForNoWindow(pattern, ms = SLOW_MS) {
      await waitFor(() => visibleWindows(pattern).length === 0, `the window "${pattern}" to go`, ms);
    },
    stop: () => takeDown('SIGTERM'),
  };
  return desktop;
}

module.exports = { desktopAvailable, startDesktop, testUser };
