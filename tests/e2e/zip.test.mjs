// A ZIP archive as the tax platform's bulk download gives it (each invoice as PDF, OFD and XML),
// opened with the program and dropped on it: one row per invoice named "<archive> › <entry>",
// the other formats noted, a hostile entry named in the notice, the unpacked files gone with the
// queue and the program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession } from './lib/host_session.mjs';
import { InvoicePage, SELECTORS } from './lib/invoice_page.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';
import { writeStoredZip } from './lib/zip_writer.mjs';

let workDir;
let tmpDir;
let archive;
let host;
let page;

const json = (value) => JSON.stringify(value);
const noticeTexts = `Array.from(document.querySelectorAll('.global-notice'), (n) => n.textContent)`;
const NAME = '发票下载.zip';
const invoiceA = qrText({ type: '32', number: '25442000000000000301', amount: '30.00', date: '20250301' });
const invoiceB = qrText({ type: '32', number: '25442000000000000302', amount: '40.00', date: '20250302' });

/** The files the program unpacked: every file in its private folders under the session's TMPDIR. */
function unpackedFiles() {
  return fs.readdirSync(tmpDir)
    .filter((name) => name.startsWith('xh-zip-'))
    .flatMap((folder) => fs.readdirSync(path.join(tmpDir, folder)).map((file) => path.join(folder, file)));
}

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-zip-'));
  tmpDir = path.join(workDir, 'tmp');
  fs.mkdirSync(tmpDir);
  const staging = path.join(workDir, 'staging');
  makeInvoiceFiles(staging, [
    { name: 'A.pdf', kind: 'pdf', qr: invoiceA },
    { name: 'A.ofd', kind: 'ofd', lines: ['电子发票（普通发票）'], images: [{ entry: 'Doc_0/Res/qrcode.png', qr: invoiceA }] },
    { name: 'B.pdf', kind: 'pdf', qr: invoiceB },
  ]);
  const read = (name) => fs.readFileSync(path.join(staging, name));
  archive = path.join(workDir, NAME);
  writeStoredZip(archive, [
    { name: 'PDF/A.pdf', bytes: read('A.pdf') },
    { name: 'OFD/A.ofd', bytes: read('A.ofd') },
    { name: 'XML/A.xml', bytes: '<EInvoice/>' },
    { name: 'B.pdf', bytes: read('B.pdf') },
    { name: '../evil.pdf', bytes: read('B.pdf') },
    { name: '说明.txt', bytes: 'not an invoice' },
  ]);
  host = await HostSession.start({ name: 'zip', args: [archive], env: { TMPDIR: tmpDir } });
  page = new InvoicePage(host);
  await host.waitForFunction('!!window.xhPage', { timeout: 30000 });
});

after(async () => {
  await host?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

async function expectArchiveRows() {
  await host.waitForFunction(`${noticeTexts}.includes(${json(`以下文件无法导入：${NAME} › ../evil.pdf（压缩包内的文件名不安全）`)})`);
  const rows = await page.waitRows(2);
  await host.waitForFunction(`!xhPage.state.isUploading && xhPage.state.queueItems.every((item) => item.invoiceNumber)`);
  assert.deepEqual(rows.map((cells) => cells[1]).sort(), [`${NAME} › B.pdf`, `${NAME} › PDF/A.pdf另有 OFD、XML`]);
  const numbers = await page.getItems('item => [item.name, item.invoiceNumber]');
  assert.deepEqual(numbers.sort(), [[`${NAME} › B.pdf`, '25442000000000000302'], [`${NAME} › PDF/A.pdf`, '25442000000000000301']]);
  assert.ok(!fs.existsSync(path.join(workDir, 'evil.pdf')), 'nothing written after the entry name');
  assert.equal(unpackedFiles().length, 2);
}

test('an archive opened with the program gives one row per invoice, its formats noted', async () => {
  await expectArchiveRows();
});

test('the same archive dropped gives the same rows, and a cleared queue takes the unpacked files with it', async () => {
  await page.resetQueue();
  // The page asks the backend to let the files go without waiting for its answer.
  for (let i = 0; i < 50 && unpackedFiles().length > 0; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(unpackedFiles(), []);
  // The first load's notice has gone, so the one checked below is the drop's.
  await host.waitForFunction(`${noticeTexts}.length === 0`, { timeout: 20000 });
  await page.dropPaths([archive]);
  await expectArchiveRows();
});

test('the program ends without leaving its folder of unpacked files behind', async () => {
  await host.click(SELECTORS.closeButton);
  assert.equal(await host.waitForExit(), 0);
  assert.deepEqual(fs.readdirSync(tmpDir).filter((name) => name.startsWith('xh-zip-')), []);
});
