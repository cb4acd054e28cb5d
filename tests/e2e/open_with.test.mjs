// "Open with" and one window per user: paths given at start load as a drop
// loads them, a later start hands its paths to the running window and ends,
// and a socket left behind by a crashed program blocks nothing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession } from './lib/host_session.mjs';
import { InvoicePage } from './lib/invoice_page.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';

let workDir;
let invoices;
let runtimeDir;
let host;
let page;

const json = (value) => JSON.stringify(value);
const noticeTexts = `Array.from(document.querySelectorAll('.global-notice'), (n) => n.textContent)`;
const visibleWindows = () => {
  try {
    return host.x11('xdotool', ['search', '--onlyvisible', '--name', '^岫禾发票打印助手 ']).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
};

/** Leaves a bound socket file at `file` whose program is gone, as a crash does. */
function leaveStaleSocket(file) {
  const script = `require('net').createServer().listen(${json(file)}, () => process.kill(process.pid, 'SIGKILL'))`;
  spawnSync(process.execPath, ['-e', script]);
  assert.ok(fs.statSync(file).isSocket(), 'the stale socket is there');
}

/** Sends raw bytes to the program's socket; resolves with whatever it answered before closing. */
function sendRaw(socketPath, bytes) {
  return new Promise((resolve, reject) => {
    let answer = '';
    const socket = net.connect(socketPath, () => socket.write(bytes));
    socket.on('data', (chunk) => (answer += chunk));
    socket.on('close', () => resolve(answer));
    socket.on('error', reject);
  });
}

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-open-'));
  invoices = path.join(workDir, '发票 六月');
  makeInvoiceFiles(invoices, [
    { name: '甲.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: '25442000000000000101', amount: '100.00', date: '20250601' }) },
    { name: '乙.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: '25442000000000000102', amount: '200.00', date: '20250602' }) },
    { name: '丙.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: '25442000000000000103', amount: '300.00', date: '20250603' }) },
  ]);
  // The session's runtime folder, made here so that a crashed program's socket is already in it.
  runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-runtime-'));
  leaveStaleSocket(path.join(runtimeDir, `xh-invoice-printer-${process.getuid()}.socket`));

  host = await HostSession.start({
    name: 'open-with',
    args: [path.join(invoices, '甲.pdf'), path.join(invoices, '乙.pdf')],
    env: { XDG_RUNTIME_DIR: runtimeDir },
  });
  page = new InvoicePage(host);
  await host.waitForFunction('!!window.xhPage', { timeout: 30000 });
});

after(async () => {
  await host?.close();
  for (const dir of [workDir, runtimeDir]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('the paths a start is given load into the queue, over a socket a crash left behind', async () => {
  const rows = await page.waitRows(2);
  assert.deepEqual(rows.map((cells) => cells[1]).sort(), ['乙.pdf', '甲.pdf']);
  assert.ok(fs.statSync(host.instanceSocketPath()).isSocket());
});

test('a second start hands its path, relative to its own folder, to the one window and ends with 0', async () => {
  const second = await host.startAgain(['丙.pdf'], { cwd: invoices });
  assert.deepEqual([second.code, second.signal], [0, null], second.output);
  const rows = await page.waitRows(3);
  assert.deepEqual(rows.map((cells) => cells[1]).sort(), ['丙.pdf', '乙.pdf', '甲.pdf']);
  await host.waitForFunction(`!xhPage.state.isUploading && xhPage.state.queueItems.every((item) => item.invoiceNumber)`);
  assert.equal(visibleWindows().length, 1);
});

test('a later start with a missing file names it as a drop does, and the queue keeps what it had', async () => {
  const missing = path.join(invoices, '没有这张.pdf');
  const expected = await host.callOperation('LoadInvoiceFiles', [[missing]]);
  assert.equal(expected.ok, true, expected.error);
  assert.equal(expected.value.length, 1);
  const [{ name, error }] = expected.value;
  assert.equal(name, '没有这张.pdf');
  assert.match(error, /^读取文件信息失败: /);
  const second = await host.startAgain([missing]);
  assert.equal(second.code, 0, second.output);
  await host.waitForFunction(`${noticeTexts}.includes(${json(`以下文件无法导入：${name}（${error}）`)})`);
  assert.equal((await page.getRows()).length, 3);
});

test('a start without paths brings the minimised window back and adds nothing', async () => {
  await host.evaluate('window.xhBridge.hostWindow.minimiseWindow().then(() => true)');
  for (let i = 0; i < 50 && visibleWindows().length > 0; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.equal(visibleWindows().length, 0, 'the window was minimised');

  const second = await host.startAgain([]);
  assert.equal(second.code, 0, second.output);
  for (let i = 0; i < 50 && visibleWindows().length === 0; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.equal(visibleWindows().length, 1, 'the window is shown again');
  assert.equal((await page.getRows()).length, 3);
});

test('what is not a list of absolute paths is closed unanswered and loads nothing', async () => {
  const socketPath = host.instanceSocketPath();
  for (const request of ['["丙.pdf"]\n', 'not json\n', `${json([path.join(invoices, '丙.pdf'), 7])}\n`]) {
    assert.equal(await sendRaw(socketPath, request), '', request);
  }
  assert.equal((await page.getRows()).length, 3);
  // The same socket still takes a valid request: 甲 once more, a duplicate row.
  assert.equal(await sendRaw(socketPath, `${json([path.join(invoices, '甲.pdf')])}\n`), 'ok\n');
  await page.waitRows(4);
});
