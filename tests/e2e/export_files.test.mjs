// The outputs beside the print: "导出文件" copies the listed invoices' own files into a folder
// picked in the real folder dialog (driven with xdotool), named by the user's template, an OFD as
// the OFD and nothing overwritten; "在PDF程序中打开" refuses when the system's PDF application is
// the program itself (its desktop entry is the only one registered for PDF files here); and a
// composed PDF dropped back into the program is refused as its own print file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession, hostExecutable } from './lib/host_session.mjs';
import { InvoicePage, SELECTORS } from './lib/invoice_page.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const FILES = [
  { name: 'a-普票.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: '00000019', amount: '100.50', date: '20250301' }) },
  { name: 'b-数电.png', kind: 'png', qr: qrText({ type: '32', number: '25442000000000000500', amount: '50.25', date: '20250201' }) },
  { name: 'c-数电.ofd', kind: 'ofd', images: [{ entry: 'qr.png', qr: qrText({ type: '32', number: '25442000000000000501', amount: '60.00', date: '20250203' }) }] },
];
const REFUSED_OWN_FILE = '这是本程序生成的打印文件，不是发票';

let workDir;
let batch;
let tempDir;
let openerLog;
let host;
let page;

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-export-'));
  batch = path.join(workDir, '发票');
  makeInvoiceFiles(batch, FILES);
  tempDir = path.join(workDir, 'tmp');
  const bin = path.join(workDir, 'bin');
  const data = path.join(workDir, 'data');
  for (const dir of [tempDir, bin, path.join(data, 'applications'), path.join(workDir, 'no-data')]) fs.mkdirSync(dir, { recursive: true });
  // The viewer and file manager the program would start: stand-ins that note their calls.
  openerLog = path.join(workDir, 'opened.log');
  for (const name of ['xdg-open', 'dbus-send']) {
    fs.writeFileSync(path.join(bin, name), `#!/bin/sh\necho "${name} $*" >> '${openerLog}'\n`, { mode: 0o755 });
  }
  // The package's desktop entry, and no other application for PDF files.
  fs.writeFileSync(path.join(data, 'applications', 'xh-invoice-printer.desktop'),
    `[Desktop Entry]\nType=Application\nName=岫禾发票打印助手\nExec=${hostExecutable()} %F\nMimeType=application/pdf;application/ofd;\n`);
  host = await HostSession.start({
    name: 'export-files',
    env: { PATH: `${bin}:${process.env.PATH}`, TMPDIR: tempDir, XDG_DATA_HOME: data, XDG_DATA_DIRS: path.join(workDir, 'no-data') },
  });
  page = new InvoicePage(host);
  await page.waitReady();
});

after(async () => {
  await host?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

async function loadBatch() {
  await page.resetQueue();
  await page.dropPaths(FILES.map((f) => path.join(batch, f.name)));
  await host.waitForFunction(`!xhPage.state.isUploading && xhPage.state.queueItems.length === ${FILES.length}
    && xhPage.state.queueItems.every((f) => f.recognitionStatus === 'ready')`, { timeout: 30000 });
}

/** Works Qt's own folder dialog (no desktop theme under Xvfb): the folder's path, then Return. */
async function pickFolder(folder) {
  const dialog = await host.waitForWindow('选择导出文件夹');
  host.x11('xdotool', ['windowactivate', '--sync', dialog]);
  await sleep(300);
  host.x11('xdotool', ['type', '--delay', '20', folder]);
  host.x11('xdotool', ['key', 'Return']);
  // Return on a typed folder opens it in the dialog; Return again chooses the folder shown.
  await sleep(500);
  if (dialogOpen()) {
    await host.screenshot('export-files-folder-dialog.png');
    host.x11('xdotool', ['key', 'Return']);
  }
}

function dialogOpen() {
  try {
    return host.x11('xdotool', ['search', '--onlyvisible', '--name', '^选择导出文件夹$']).trim() !== '';
  } catch {
    return false; // xdotool fails when nothing matches
  }
}

test('导出文件 copies the listed files into the picked folder under the template, never over a file', async () => {
  await loadBatch();
  const visible = await page.getVisibleItems('(f) => [f.name, f.invoiceNumber]');
  // xdotool types ASCII only; the dialog gets the folder's path typed.
  const out = path.join(workDir, 'exported files');
  fs.mkdirSync(out);
  const ext = (name) => path.extname(name);
  const expected = visible.map(([name, number], i) => `${i + 1}_${number}${ext(name)}`);
  // A file of that name is already there: it stays, the copy is numbered.
  fs.writeFileSync(path.join(out, expected[2]), 'kept');

  await host.click('#export-files-button');
  await host.waitForFunction(`!document.getElementById('export-files-modal').hidden`);
  assert.equal(await host.evaluate(`document.getElementById('export-template-input').value`), '{日期}_{销售方}_{价税合计}');
  await host.evaluate(`(() => { document.getElementById('export-template-input').value = '{序号}_{号码}'; return true; })()`);
  await host.click('#export-files-confirm');
  await pickFolder(out);

  const notice = await page.waitNotice('success', '(t) => t.startsWith("已导出")');
  assert.equal(notice, `已导出 3 个文件到 ${out}`);
  const numbered = expected[2].replace(/(\.[a-z]+)$/, ' (2)$1');
  assert.deepEqual(fs.readdirSync(out).sort(), [...expected, numbered].sort());
  assert.equal(fs.readFileSync(path.join(out, expected[2]), 'utf8'), 'kept');
  const copies = [expected[0], expected[1], numbered];
  visible.forEach(([name], i) => {
    assert.ok(fs.readFileSync(path.join(out, copies[i])).equals(fs.readFileSync(path.join(batch, name))), `${name} copied byte for byte`);
  });
  // The OFD went out as the OFD (a ZIP package), not as the PDF the program shows.
  const ofdCopy = copies[visible.findIndex(([name]) => name.endsWith('.ofd'))];
  assert.equal(fs.readFileSync(path.join(out, ofdCopy)).subarray(0, 2).toString('latin1'), 'PK');

  // The template is remembered for the next export; a cancelled folder dialog copies nothing.
  await host.click('#export-files-button');
  await host.waitForFunction(`!document.getElementById('export-files-modal').hidden`);
  assert.equal(await host.evaluate(`document.getElementById('export-template-input').value`), '{序号}_{号码}');
  await host.click('#export-files-confirm');
  const dialog = await host.waitForWindow('选择导出文件夹');
  host.x11('xdotool', ['windowactivate', '--sync', dialog]);
  host.x11('xdotool', ['key', 'Escape']);
  await host.waitForFunction(`!xhPage.state.isExportingFiles`);
  assert.equal(fs.readdirSync(out).length, 4);
  assert.equal((await page.getNotices('success')).filter((t) => t.startsWith('已导出')).length <= 1, true);
});

test('在PDF程序中打开 says so when the PDF application is the program itself, and opens nothing', async () => {
  await loadBatch();
  const before = fs.readdirSync(tempDir);
  await host.click('#print-more-button');
  await host.waitForFunction(`!document.getElementById('print-more-menu').hidden`);
  await host.screenshot('export-files-print-menu.png');
  await host.click('#open-viewer-button');
  const message = await page.waitNotice('error', '(t) => t !== ""');
  assert.equal(message, '系统打开PDF的程序就是本程序，请先安装PDF阅读器，或使用“一键打印”');
  await host.waitForFunction('!xhPage.state.isOpeningViewer');
  assert.deepEqual(fs.readdirSync(tempDir).filter((n) => n.endsWith('.pdf')), before.filter((n) => n.endsWith('.pdf')));
  assert.equal(fs.existsSync(openerLog) && fs.readFileSync(openerLog, 'utf8').includes('kova_print_'), false);
});

test("the program's own composed PDF dropped back is refused on its own", async () => {
  await loadBatch();
  const ids = await page.getVisibleItems('(f) => f.backendFileId');
  const saved = await host.callOperation('GeneratePdfFile', [{ fileIds: ids, layoutMode: 'dual' }]);
  assert.equal(saved.ok, true, saved.error);
  const printFile = path.join(workDir, '上次的打印文件.pdf');
  fs.copyFileSync(saved.value, printFile);

  await page.resetQueue();
  await page.dropPaths([printFile, path.join(batch, FILES[0].name)]);
  const notice = await page.waitNotice('error', '(t) => t.startsWith("以下文件无法导入")');
  assert.equal(notice, `以下文件无法导入：上次的打印文件.pdf（${REFUSED_OWN_FILE}）`);
  await host.waitForFunction(`!xhPage.state.isUploading && xhPage.state.queueItems.length === 1`);
  assert.deepEqual(await page.getItems('(f) => f.name'), [FILES[0].name]);
});

/** Cells of the first sheet of an XLSX file by reference ("A1" -> text or number), read from its XML with unzip. */
function sheetCells(file) {
  const read = (entry) => {
    const result = spawnSync('unzip', ['-p', file, entry], { encoding: 'utf8' });
    return result.status === 0 ? result.stdout : '';
  };
  const unescape = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
  const shared = Array.from(read('xl/sharedStrings.xml').matchAll(/<si>([\s\S]*?)<\/si>/g),
    ([, si]) => unescape(Array.from(si.matchAll(/<t[^>]*>([\s\S]*?)<\/t>/g), ([, t]) => t).join('')));
  const cells = {};
  for (const [, attrs, body] of read('xl/worksheets/sheet1.xml').matchAll(/<c ([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
    const ref = attrs.match(/r="([A-Z]+\d+)"/)[1];
    const type = attrs.match(/t="(\w+)"/)?.[1];
    const value = body?.match(/<v>([\s\S]*?)<\/v>/)?.[1];
    if (type === 's') cells[ref] = shared[Number(value)];
    else if (type === 'inlineStr') cells[ref] = unescape(Array.from(body.matchAll(/<t[^>]*>([\s\S]*?)<\/t>/g), ([, t]) => t).join(''));
    else if (type === 'str') cells[ref] = unescape(value ?? '');
    else if (value !== undefined) cells[ref] = Number(value);
  }
  return cells;
}

async function newDownload(pattern, known) {
  const downloadDir = path.join(host.homeDir, 'Downloads', '岫禾发票打印助手-下载');
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    const found = fs.existsSync(downloadDir) ? fs.readdirSync(downloadDir).filter((n) => pattern.test(n) && !known.includes(n)) : [];
    if (found.length > 0) return path.join(downloadDir, found[0]);
    await sleep(100);
  }
  throw new Error(`no new download matching ${pattern}`);
}

function downloads() {
  const downloadDir = path.join(host.homeDir, 'Downloads', '岫禾发票打印助手-下载');
  return fs.existsSync(downloadDir) ? fs.readdirSync(downloadDir) : [];
}

test('导出表格 carries the amount, party, item and kind columns and a total row', async () => {
  await loadBatch();
  const known = downloads();
  await host.click(SELECTORS.exportButton);
  const file = await newDownload(/\.xlsx$/, known);
  await host.waitForFunction('!xhPage.state.isExporting');
  const cells = sheetCells(file);
  const columns = Object.entries(cells).filter(([ref]) => /^[A-Z]+1$/.test(ref));
  const column = (title) => columns.find(([, value]) => value === title)?.[0].replace('1', '');
  for (const title of ['金额', '税额', '价税合计', '销售方', '销售方税号', '购买方', '购买方税号', '项目', '种类']) {
    assert.ok(column(title), `column ${title}`);
  }
  const amounts = ['金额', '税额', '价税合计'].map(column);
  const rows = [2, 3, 4];
  // Each invoice's QR amount stands in one amount column; the total row sums each column.
  const read = rows.flatMap((row) => amounts.map((c) => cells[`${c}${row}`]).filter((v) => typeof v === 'number'));
  assert.deepEqual(read.sort((x, y) => x - y), [50.25, 60, 100.5]);
  assert.equal(cells.A5, '合计');
  for (const c of amounts) {
    const sum = rows.reduce((total, row) => total + (typeof cells[`${c}${row}`] === 'number' ? cells[`${c}${row}`] : 0), 0);
    assert.ok(Math.abs((typeof cells[`${c}5`] === 'number' ? cells[`${c}5`] : 0) - sum) < 0.001, `total of ${c}`);
  }
  assert.deepEqual(rows.map((row) => cells[`${column('种类')}${row}`]), await page.getVisibleItems('(f) => f.invoiceKindName'));
});

test('附报销汇总表 on: 下载PDF leads with the summary sheet, its totals in figures and capitals', async () => {
  await loadBatch();
  await host.click('#summary-sheet-toggle');
  await host.waitForFunction('xhPage.state.summarySheet === true');
  try {
    const known = downloads();
    await host.click(SELECTORS.downloadButton);
    const file = await newDownload(/\.pdf$/, known);
    await host.waitForFunction('!xhPage.state.isDownloading');
    const text = spawnSync('pdftotext', ['-f', '1', '-l', '1', '-layout', file, '-'], { encoding: 'utf8' });
    assert.equal(text.status, 0, text.stderr);
    const first = text.stdout;
    assert.match(first, /报销汇总表/);
    for (const number of ['00000019', '25442000000000000500', '25442000000000000501']) assert.ok(first.includes(number), number);
    assert.match(first, /210\.75/);
    assert.match(first, /贰佰壹拾元柒角伍分/);
    const second = spawnSync('pdftotext', ['-f', '2', '-l', '2', file, '-'], { encoding: 'utf8' }).stdout;
    assert.doesNotMatch(second, /报销汇总表/);
  } finally {
    await host.click('#summary-sheet-toggle');
    await host.waitForFunction('xhPage.state.summarySheet === false');
  }
});
