// A private X display for one test run: Xvfb on a display number it picks
// itself (-displayfd, so parallel runs never collide) plus openbox, because
// a bare X server cannot maximise or move a frameless window.
import { spawn, spawnSync } from 'node:child_process';

function hasProgram(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }).status === 0;
}

export async function startDisplay({ width = 1440, height = 1029 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  xvfb.stderr.on('data', (chunk) => (stderr += chunk));
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 15000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited (${code}): ${stderr}`));
    });
  });

  let windowManager = null;
  if (hasProgram('openbox')) {
    windowManager = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    await new Promise((resolve) => setTimeout(resolve, 300));
  }

  return {
    display,
    killNow() {
      for (const child of [windowManager, xvfb]) {
        if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
    },
    async stop() {
      for (const child of [windowManager, xvfb]) {
        if (child && child.exitCode === null && child.signalCode === null) {
          child.kill('SIGTERM');
          await new Promise((resolve) => {
            const timer = setTimeout(() => {
              child.kill('SIGKILL');
              resolve();
            }, 3000);
            child.once('exit', () => {
              clearTimeout(timer);
              resolve();
            });
          });
        }
      }
    },
  };
}
