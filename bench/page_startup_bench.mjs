// The page's start-up in the real program and the size of its bundle.
// Start-up is timed from spawning the program to the first moment the top bar
// shows the version from the backend (the page has rendered and its bridge
// works). "cold" is the first launch with an empty web profile; "warm" runs
// reuse that profile and the disk cache. Prints figures; asserts nothing.
//
//   BUILD_DIR=build node bench/page_startup_bench.mjs [warm-runs=5]
//
// Needs the built program (with the page it embeds) and Xvfb.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { CdpClient } from '../tests/e2e/lib/cdp.mjs';
import { startDisplay } from '../tests/e2e/lib/display.mjs';
import { freePort, hostExecutable } from '../tests/e2e/lib/host_session.mjs';

const warmRuns = Number(process.argv[2] ?? 5);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function pageTarget(port, deadline) {
  while (Date.now() < deadline) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('app://host/'));
      if (page) return page;
    } catch {}
    await sleep(10);
  }
  throw new Error('the page never appeared');
}

// One launch: milliseconds from spawn to the version in the top bar.
async function launch(display, homeDir) {
  const port = await freePort();
  const started = performance.now();
  const child = spawn(hostExecutable(), [], {
    cwd: homeDir,
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: homeDir,
      XDG_CONFIG_HOME: path.join(homeDir, '.config'),
      XDG_RUNTIME_DIR: path.join(homeDir, 'runtime'),
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    },
    stdio: 'ignore',
    detached: true,
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    const deadline = Date.now() + 30000;
    const cdp = await CdpClient.connect((await pageTarget(port, deadline)).webSocketDebuggerUrl);
    try {
      while (Date.now() < deadline) {
        const { result } = await cdp.send('Runtime.evaluate', {
          expression: `(document.getElementById('topbar-version')?.textContent ?? 'v--') !== 'v--'`,
          returnByValue: true,
        });
        if (result.value === true) return performance.now() - started;
        await sleep(5);
      }
      throw new Error('the version never showed');
    } finally {
      cdp.close();
    }
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    await exited;
  }
}

function bundleFigures() {
  // The page as embedded in the program, built by the program's build.
  const assets = path.join(path.dirname(hostExecutable()), 'page-dist', 'assets');
  const rows = [];
  for (const name of fs.readdirSync(assets).sort()) {
    const bytes = fs.readFileSync(path.join(assets, name));
    rows.push({ name, kib: bytes.length / 1024, gzipKib: zlib.gzipSync(bytes).length / 1024 });
  }
  return rows;
}

const homeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-bench-startup-'));
fs.mkdirSync(path.join(homeDir, 'runtime'), { mode: 0o700 });
const screen = await startDisplay();
try {
  const cold = await launch(screen.display, homeDir);
  const warm = [];
  for (let i = 0; i < warmRuns; i += 1) warm.push(await launch(screen.display, homeDir));
  warm.sort((a, b) => a - b);
  console.log('start-up, spawn to version in the top bar (target: warm under 1500 ms)');
  console.log(`  cold (empty profile): ${cold.toFixed(0)} ms`);
  console.log(`  warm, ${warm.length} runs: median ${warm[Math.floor(warm.length / 2)].toFixed(0)} ms, ` +
    `min ${warm[0].toFixed(0)} ms, max ${warm[warm.length - 1].toFixed(0)} ms`);
} finally {
  await screen.stop();
  fs.rmSync(homeDir, { recursive: true, force: true });
}

console.log('bundle (embedded page assets; target: page script without pdf.js under 150 KB minified)');
for (const { name, kib, gzipKib } of bundleFigures()) {
  console.log(`  ${name.padEnd(40)} ${kib.toFixed(1).padStart(8)} KiB  (gzip ${gzipKib.toFixed(1)} KiB)`);
}
