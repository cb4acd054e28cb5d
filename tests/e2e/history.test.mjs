// The print ledger across a restart of the real program: a batch is saved as PDF (the file manager
// is a stand-in on PATH; printing itself is tests/e2e/print.test.mjs), the program is closed and started again on the same home, and a folder that
// mixes the printed invoices (under other file names) with new ones is loaded: exactly the printed
// ones carry "已打印", the summary counts them, "未打印过" shows the rest, and the command line
// reads the same ledger.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession, repoRoot } from './lib/host_session.mjs';
import { InvoicePage, SELECTORS } from './lib/invoice_page.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';

const PAPER = qrText({ type: '10', code: '044001900111', number: '00000019', amount: '100.50', date: '20250301', check: '12345678901234567890' });
const DIGITAL = qrText({ type: '32', number: '25442000000000000500', amount: '50.25', date: '20250201' });
const NEW_PAPER = qrText({ type: '10', code: '044001900111', number: '00000020', amount: '20.00', date: '20250302' });
const NEW_DIGITAL = qrText({ type: '32', number: '25442000000000000501', amount: '60.00', date: '20250203' });

let workDir;
let home;
let env;
let printedBatch;
let mixedBatch;

async function startHost(name) {
  const session = await HostSession.start({ name, env: { ...env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
  const sessionPage = new InvoicePage(session);
  await sessionPage.waitReady();
  return { session, sessionPage };
}

async function load(session, sessionPage, paths) {
  await sessionPage.dropPaths(paths);
  await session.waitForFunction(`!xhPage.state.isUploading && xhPage.state.queueItems.length === ${paths.length}`, { timeout: 30000 });
}

/** Each row's file name and its badge text ('' without one). */
function badges(session) {
  const json = JSON.stringify;
  return session.evaluate(`Array.from(document.querySelectorAll(${json(SELECTORS.rows)}), (row) => [
    row.querySelector(${json(SELECTORS.rowName)}).firstChild.textContent,
    row.querySelector(${json(SELECTORS.printedBadge)})?.textContent ?? '',
  ])`);
}

const printedCount = `document.querySelectorAll(${JSON.stringify(SELECTORS.printedBadge)}).length`;

before(() => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-history-'));
  home = path.join(workDir, 'home');
  const tempDir = path.join(workDir, 'tmp');
  const fakeBin = path.join(workDir, 'bin');
  for (const dir of [home, tempDir, fakeBin]) fs.mkdirSync(dir, { recursive: true });
  // The file manager the program starts: stand-ins that do nothing.
  for (const name of ['xdg-open', 'dbus-send']) fs.writeFileSync(path.join(fakeBin, name), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  env = { PATH: `${fakeBin}:${process.env.PATH}`, TMPDIR: tempDir };

  printedBatch = path.join(workDir, 'march');
  makeInvoiceFiles(printedBatch, [
    { name: 'a-普票.pdf', kind: 'pdf', qr: PAPER },
    { name: 'b-数电.pdf', kind: 'pdf', qr: DIGITAL },
  ]);
  mixedBatch = path.join(workDir, 'april');
  makeInvoiceFiles(mixedBatch, [
    { name: '再次-普票.pdf', kind: 'pdf', qr: PAPER },
    { name: '再次-数电.png', kind: 'png', qr: DIGITAL },
    { name: '新-普票.pdf', kind: 'pdf', qr: NEW_PAPER },
    { name: '新-数电.pdf', kind: 'pdf', qr: NEW_DIGITAL },
  ]);
});

after(() => {
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('invoices printed before a restart are badged when they come again, and only they', async () => {
  const today = new Date();
  const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;

  const first = await startHost('history-print');
  try {
    await load(first.session, first.sessionPage, fs.readdirSync(printedBatch).sort().map((name) => path.join(printedBatch, name)));
    assert.deepEqual(await badges(first.session), [['b-数电.pdf', ''], ['a-普票.pdf', '']]);
    await first.session.click(SELECTORS.downloadButton);
    // Once saved, the queue learns it from the ledger too.
    await first.session.waitForFunction(`${printedCount} === 2`, { timeout: 30000 });
  } finally {
    await first.session.close();
  }
  assert.ok(fs.existsSync(path.join(home, '.config', 'xh_kova', 'print_ledger.db')));

  const second = await startHost('history-restart');
  try {
    const { session, sessionPage } = second;
    await load(session, sessionPage, fs.readdirSync(mixedBatch).sort().map((name) => path.join(mixedBatch, name)));
    await session.waitForFunction(`${printedCount} > 0`, { timeout: 30000 });
    const rows = Object.fromEntries(await badges(session));
    assert.deepEqual(rows, {
      '再次-数电.png': `已打印${day}`,
      '新-数电.pdf': '',
      '再次-普票.pdf': `已打印${day}`,
      '新-普票.pdf': '',
    });
    const tip = await session.evaluate(`document.querySelector(${JSON.stringify(SELECTORS.printedBadge)}).dataset.tip`);
    assert.match(tip, new RegExp(`^${day} \\d\\d:\\d\\d 下载 → 岫禾发票打印助手-合并下载-\\d{4}-\\d{2}-\\d{2}_\\d{6}\\.pdf$`));
    assert.equal(await sessionPage.getText(SELECTORS.printedBeforeSummary), '曾打印 2 张');
    await session.screenshot('history-badges.png');

    await sessionPage.selectTab('unprinted');
    assert.deepEqual((await sessionPage.getRowNames()).sort(), ['新-数电.pdf', '新-普票.pdf'].sort());
    assert.equal(await sessionPage.getText(SELECTORS.unprintedCount), '2');
    await session.screenshot('history-unprinted.png');
  } finally {
    await second.session.close();
  }

  // The command line reads the same ledger, and writes nothing into it.
  const cli = path.join(path.resolve(repoRoot, process.env.BUILD_DIR || 'build'), 'src', 'host', 'xh-invoice-cli');
  const history = spawnSync(cli, ['history'], { encoding: 'utf8', env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
  assert.equal(history.status, 0, history.stderr);
  const lines = history.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.deepEqual(lines.map((line) => [line.invoiceNumber, line.action, line.fileName]).sort(), [
    ['00000019', 'download', 'a-普票.pdf'],
    ['25442000000000000500', 'download', 'b-数电.pdf'],
  ]);
});
