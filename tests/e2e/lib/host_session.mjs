// Drives the real desktop program in a private X display: starts it with
// remote debugging on a free local port (set only here, never by the
// program), attaches to its page over the DevTools protocol, and offers a
// small page-object API. close() always ends the program and the display.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { CdpClient } from './cdp.mjs';
import { startDisplay } from './display.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const artifactsDir = path.join(repoRoot, 'test-artifacts');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function buildDir() {
  if (process.env.XH_HOST_EXE) return path.resolve(path.dirname(process.env.XH_HOST_EXE), '../..');
  return path.resolve(repoRoot, process.env.BUILD_DIR || 'build');
}

export function hostExecutable() {
  return process.env.XH_HOST_EXE || path.join(buildDir(), 'src', 'host', 'xh-invoice-printer');
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitUntil(what, timeoutMs, probe) {
  const deadline = Date.now() + timeoutMs;
  let lastError = null;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(100);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? ` (${lastError.message})` : ''}`);
}

function processGone(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// Sessions still running, so a test process that is interrupted (Ctrl+C, a
// timeout) does not leave the program or its X server behind.
const liveSessions = new Set();
process.on('exit', () => {
  for (const session of liveSessions) session.killNow();
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => process.exit(128 + (signal === 'SIGINT' ? 2 : 15)));
}

export class HostSession {
  /**
   * Starts the program and waits until its page is attached.
   * name: used for the log file under test-artifacts/. testHooks: false starts the program as a
   * user would, without the page's test hooks; start-up then waits for the version label instead.
   * args: the program's arguments (paths to open).
   */
  static async start({ name = 'host', env = {}, testHooks = true, args = [] } = {}) {
    const exe = hostExecutable();
    if (!fs.existsSync(exe)) throw new Error(`program not built: ${exe}`);
    fs.mkdirSync(artifactsDir, { recursive: true });

    const session = new HostSession(name);
    try {
      await session.#launch(exe, env, testHooks, args);
    } catch (error) {
      await session.close();
      throw new Error(`${error.message}\n--- program output ---\n${session.output()}`);
    }
    return session;
  }

  constructor(name) {
    this.name = name;
    this.logPath = path.join(artifactsDir, `${name}.log`);
    // A throwaway home: the program's configuration and web profile go there.
    this.homeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-home-'));
    this.display = null;
    this.child = null;
    this.cdp = null;
    this.helpers = []; // other X clients a test started (drag sources)
  }

  async #launch(exe, extraEnv, testHooks, args) {
    liveSessions.add(this);
    this.display = await startDisplay();
    const port = await freePort();
    const runtimeDir = path.join(this.homeDir, 'runtime');
    fs.mkdirSync(runtimeDir, { mode: 0o700 });
    const log = fs.openSync(this.logPath, 'w');
    const environment = { ...process.env };
    // The page offers its test hooks (window.xhPage, window.xhBridge) only under this switch.
    if (testHooks) environment.XH_TEST_HOOKS = '1';
    else delete environment.XH_TEST_HOOKS;
    // Each session has its own runtime folder, so the program's one-window
    // socket never meets another session's program.
    this.environment = {
      ...environment,
      DISPLAY: this.display.display,
      HOME: this.homeDir,
      XDG_CONFIG_HOME: path.join(this.homeDir, '.config'),
      XDG_RUNTIME_DIR: runtimeDir,
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      ...extraEnv,
    };
    this.exe = exe;
    this.child = spawn(exe, args, {
      cwd: this.homeDir,
      env: this.environment,
      stdio: ['ignore', log, log],
      detached: true, // its own process group, so teardown also reaches the engine's helpers
    });
    fs.closeSync(log);

    const target = await waitUntil('the page to appear in DevTools', 30000, async () => {
      if (processGone(this.child)) throw new Error(`program exited (${this.child.exitCode ?? this.child.signalCode})`);
      const response = await fetch(`http://127.0.0.1:${port}/json`);
      const targets = await response.json();
      return targets.find((t) => t.type === 'page' && t.url.startsWith('app://host/'));
    });
    this.cdp = await CdpClient.connect(target.webSocketDebuggerUrl);
    const started = testHooks
      ? 'window.xhBridge && document.readyState !== "loading"'
      : `document.readyState !== "loading" && document.getElementById('topbar-version')?.textContent !== 'v--'`;
    await this.waitForFunction(started, { timeout: 30000 });
  }

  output() {
    try {
      return fs.readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  /** Evaluates an expression in the page (promises are awaited); returns its JSON value. */
  async evaluate(expression) {
    const result = await this.cdp.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      throw new Error(`page error: ${details.exception?.description || details.text}`);
    }
    return result.result.value;
  }

  /** Waits until the expression is truthy in the page; returns its value. */
  waitForFunction(expression, { timeout = 10000 } = {}) {
    return waitUntil(expression, timeout, () => this.evaluate(expression));
  }

  /** Waits until an element matches; returns its text content. */
  async waitFor(selector, { timeout = 10000 } = {}) {
    const query = `document.querySelector(${JSON.stringify(selector)})`;
    await this.waitForFunction(`!!${query}`, { timeout });
    return this.evaluate(`${query}.textContent`);
  }

  /**
   * Calls a bound operation through the page's own bridge module.
   * Returns { ok: true, value } or { ok: false, error }. `select` is an
   * optional page-side function text applied to the value before it comes
   * back, to keep big results out of the DevTools connection.
   */
  callOperation(name, args = [], { select = 'v => v' } = {}) {
    return this.evaluate(`(async () => {
      await window.xhBridge.bridgeReady;
      try {
        const value = await window.xhBridge.callOperation(${JSON.stringify(name)}, ...${JSON.stringify(args)});
        return { ok: true, value: (${select})(value) };
      } catch (error) {
        return { ok: false, error: String(error && error.message) };
      }
    })()`);
  }

  /** Clicks the middle of the first element matching the selector with real input events. */
  async click(selector) {
    const box = await this.evaluate(`(() => {
      const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    const base = { x: box.x, y: box.y, button: 'left', clickCount: 1 };
    await this.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
    await this.cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...base });
    try {
      await this.cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...base });
    } catch (error) {
      // A click that ends the program (the close button) loses the
      // connection before the answer; that is fine if the program did exit.
      if (error.code !== 'CDP_CLOSED') throw error;
      await this.waitForExit({ timeout: 5000 });
    }
  }

  /** Saves a PNG of the page under test-artifacts/ (a bare name) or at the given path. */
  async screenshot(file) {
    const target = path.isAbsolute(file) ? file : path.join(artifactsDir, file);
    const { data } = await this.cdp.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(target, Buffer.from(data, 'base64'));
    return target;
  }

  /** Runs an X client (xdotool, ...) against the session's display. */
  x11(command, args) {
    const result = spawnSync(command, args, { env: { ...process.env, DISPLAY: this.display.display }, encoding: 'utf8' });
    if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr}`);
    return result.stdout.trim();
  }

  /**
   * Drags files from another X client onto the program's window and drops
   * them at (x, y), window pixels from its top-left corner: real X drag and
   * drop, as from a file manager. Resolves once the source saw the drop end.
   */
  async dropFiles(paths, { x, y }) {
    const hostWindow = this.x11('xdotool', ['search', '--onlyvisible', '--name', '^岫禾发票打印助手 ']).split('\n')[0];
    const [, left, top] = this.x11('xdotool', ['getwindowgeometry', hostWindow]).match(/Position: (-?\d+),(-?\d+)/);
    // The source stays alive until close(): the program reads the dropped
    // data from it after the drop.
    const source = spawn(path.join(buildDir(), 'tests', 'drag_source'), paths, {
      env: { ...process.env, DISPLAY: this.display.display },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    this.helpers.push(source);
    const outcome = new Promise((resolve) => {
      let text = '';
      source.stdout.on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      source.once('exit', (code) => resolve(`exited (${code})`));
    });
    await this.waitForWindow('xh-drag-source');
    const from = { x: 60, y: 60 };
    const to = { x: Number(left) + x, y: Number(top) + y };
    this.x11('xdotool', ['mousemove', '--sync', String(from.x), String(from.y)]);
    await sleep(200);
    this.x11('xdotool', ['mousedown', '1']);
    await sleep(300);
    // Many small steps with pauses: each position is a round trip between
    // the two programs, and the drop lands where the last answered one was.
    for (let step = 1; step <= 20; step += 1) {
      const px = from.x + ((to.x - from.x) * step) / 20;
      const py = from.y + ((to.y - from.y) * step) / 20;
      this.x11('xdotool', ['mousemove', String(Math.round(px)), String(Math.round(py))]);
      await sleep(50);
    }
    await sleep(300);
    this.x11('xdotool', ['mouseup', '1']);
    const result = await Promise.race([outcome, sleep(10000).then(() => 'no answer')]);
    if (result !== 'accepted') throw new Error(`drop not accepted (drag source: ${result})`);
  }

  /**
   * Starts the program once more as the same user in the same session (display, home, runtime
   * folder), as a file manager's "Open with" would, from `cwd`. Resolves with its exit code and
   * output once it ends; fails if it is still running after `timeout`.
   */
  startAgain(args, { cwd = this.homeDir, timeout = 15000 } = {}) {
    const { QTWEBENGINE_REMOTE_DEBUGGING: _port, ...environment } = this.environment;
    const child = spawn(this.exe, args, { cwd, env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
    this.helpers.push(child);
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`second start still running after ${timeout} ms: ${output}`)), timeout);
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, output });
      });
    });
  }

  /** The local socket the running program listens on for later starts. */
  instanceSocketPath() {
    return path.join(this.environment.XDG_RUNTIME_DIR, `xh-invoice-printer-${process.getuid()}.socket`);
  }

  /** Waits for the program to end by itself; resolves with its exit code. */
  waitForExit({ timeout = 10000 } = {}) {
    if (processGone(this.child)) return Promise.resolve(this.child.exitCode);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`program still running after ${timeout} ms`)), timeout);
      this.child.once('exit', (code) => {
        clearTimeout(timer);
        resolve(code);
      });
    });
  }

  /** Waits until a top-level window with exactly this title exists; returns its X id. */
  waitForWindow(title, { timeout = 10000 } = {}) {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    return waitUntil(`window "${title}"`, timeout, () => this.x11('xdotool', ['search', '--name', pattern]).split('\n')[0]);
  }

  /** Last-moment clean-up when the test process itself is ending: no waiting possible. */
  killNow() {
    for (const helper of this.helpers) if (!processGone(helper)) helper.kill('SIGKILL');
    if (this.child && !processGone(this.child)) {
      try {
        process.kill(-this.child.pid, 'SIGKILL');
      } catch {}
    }
    this.display?.killNow();
  }

  /** Ends the program, the display and the temporary home; safe to call twice. */
  async close() {
    liveSessions.delete(this);
    for (const helper of this.helpers.splice(0)) {
      if (!processGone(helper)) helper.kill('SIGKILL');
    }
    if (this.cdp) {
      this.cdp.close();
      this.cdp = null;
    }
    if (this.child && !processGone(this.child)) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      try {
        process.kill(-this.child.pid, 'SIGTERM');
      } catch {}
      const timer = setTimeout(() => {
        try {
          process.kill(-this.child.pid, 'SIGKILL');
        } catch {}
      }, 5000);
      await exited;
      clearTimeout(timer);
    }
    if (this.display) {
      await this.display.stop();
      this.display = null;
    }
    fs.rmSync(this.homeDir, { recursive: true, force: true });
  }
}
