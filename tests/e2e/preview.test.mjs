// The preview pane and the three outputs in the real program: generated invoices are dropped
// through the page's own intake, previewed in each layout and zoom, then downloaded, printed and
// exported. The saved files are checked with qpdf and a workbook reader. The program's file
// manager and PDF viewer are started through `xdg-open` (and `dbus-send` for the file manager)
// found on PATH; stand-ins placed first on PATH record what would have been opened.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession, artifactsDir, repoRoot } from './lib/host_session.mjs';
import { InvoicePage, SELECTORS } from './lib/invoice_page.mjs';
import { makeInvoicePdf } from './lib/invoice_pdf.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';

const requireFromPage = createRequire(path.join(repoRoot, 'frontend', 'package.json'));
const ExcelJS = requireFromPage('exceljs');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const INVOICES = [
  { file: 'a-发票.pdf', pages: [{ width: 680, height: 396 }], number: '24440000000000000001', date: [2025, 3, 1], amount: '1,234.50' },
  { file: 'b-两页.pdf', pages: [{ width: 595, height: 842 }, { width: 595, height: 842 }], number: '24440000000000000002', date: [2025, 3, 2], amount: '88.00' },
  { file: 'c-发票.pdf', pages: [{ width: 600, height: 400 }], number: '00440000000000000003', date: [2025, 3, 3], amount: '300.00' },
  { file: 'd-发票.pdf', pages: [{ width: 680, height: 396 }], number: '24440000000000000004', date: [2025, 3, 4], amount: '45.60' },
];
const PAGE_COUNT = INVOICES.reduce((n, inv) => n + inv.pages.length, 0);

let host;
let page;
let invoicePaths;
let workDir;
let tempDir;
let openerLog;
let downloadDir;

function writeStandIn(dir, name, exitCode) {
  const script = path.join(dir, name);
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "${name} $*" >> '${openerLog}'\nexit ${exitCode}\n`, { mode: 0o755 });
}

function openerLines() {
  return fs.existsSync(openerLog) ? fs.readFileSync(openerLog, 'utf8').split('\n').filter(Boolean) : [];
}

async function waitFor(what, probe, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const value = await probe();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Names in `dir` matching `pattern` that are not in `known`, or null while there are none. */
function newFiles(dir, pattern, known) {
  if (!fs.existsSync(dir)) return null;
  const found = fs.readdirSync(dir).filter((name) => pattern.test(name) && !known.includes(name));
  return found.length > 0 ? found : null;
}

/** The media box of every page of a PDF, read through the qpdf tool after it checks the file. */
function pageBoxes(file) {
  const check = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  const json = spawnSync('qpdf', ['--json=2', '--json-key=pages', '--json-key=qpdf', file], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  assert.equal(json.status, 0, json.stderr);
  const { pages, qpdf } = JSON.parse(json.stdout);
  const objects = qpdf[1];
  return pages.map((page) => objects[`obj:${page.object}`].value['/MediaBox']);
}

/**
 * Where the invoice in the first cell of the first sheet was drawn: the bounding box, in pixels
 * at 72 dpi, of its dark red frame, rendered with pdftoppm.
 */
function firstInvoiceFrame(file) {
  const prefix = path.join(workDir, `render-${path.basename(file, '.pdf')}`);
  const run = spawnSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', file, prefix], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const ppm = fs.readFileSync(fs.readdirSync(workDir).map((n) => path.join(workDir, n)).find((p) => p.startsWith(prefix) && p.endsWith('.ppm')));
  const header = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  const [width, height] = [Number(header[1]), Number(header[2])];
  const data = ppm.subarray(header[0].length);
  const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (let y = 0; y < height / 2; y += 1) {
    for (let x = 0; x < width / 2; x += 1) {
      const i = (y * width + x) * 3;
      if (data[i] > 100 && data[i + 1] < 90 && data[i + 2] < 90) {
        box.left = Math.min(box.left, x);
        box.right = Math.max(box.right, x);
        box.top = Math.min(box.top, y);
        box.bottom = Math.max(box.bottom, y);
      }
    }
  }
  assert.ok(box.right > box.left, 'the first invoice is drawn');
  return { width: box.right - box.left, height: box.bottom - box.top, cx: (box.left + box.right) / 2, cy: (box.top + box.bottom) / 2 };
}

/** Presses Ctrl and a letter in the page, as the keyboard would. */
async function pressCtrl(letter) {
  for (const type of ['keyDown', 'keyUp']) {
    await host.cdp.send('Input.dispatchKeyEvent', {
      type, key: letter, code: `Key${letter.toUpperCase()}`, windowsVirtualKeyCode: letter.toUpperCase().charCodeAt(0), modifiers: 2,
    });
  }
}

/**
 * The preview in `mode` at the zoom reached by `zoomOutSteps` clicks on 缩小 from 100%: every test
 * sets up the layout and zoom it needs, whatever ran before.
 */
async function preparePreview(mode, zoomOutSteps = 0) {
  await page.chooseLayout(mode);
  await host.click(SELECTORS.fitToggle);
  await host.waitForFunction(`xhPage.state.previewZoom === 1`);
  for (let i = 0; i < zoomOutSteps; i += 1) await page.zoom(SELECTORS.zoomOut);
}

const PHOTO_LAYOUT = '.custom-select-trigger[aria-label="图片排版"]';

/** Opens a group's layout select of 按种类分组 by its label and clicks a choice in its list. */
async function chooseGroupLayout(label, value) {
  await host.click(`.custom-select-trigger[aria-label="${label}"]`);
  await host.waitForFunction(`!!document.querySelector(${JSON.stringify(SELECTORS.openOption(value))})`);
  await host.click(SELECTORS.openOption(value));
  await host.waitForFunction(`!document.querySelector('.custom-select-options.is-open')
    && document.querySelector('.kind-layout-select[aria-label="${label}"]').value === '${value}'`);
}

/** The queue of the generated invoices, loaded as a drop loads them, with every page previewed. */
async function loadInvoices() {
  await page.resetQueue();
  await page.dropPaths(invoicePaths);
  await host.waitForFunction(
    `!xhPage.state.isUploading && xhPage.state.queueItems.length === ${INVOICES.length} && xhPage.state.previewUnits.length === ${PAGE_COUNT}`,
    { timeout: 30000 },
  );
}

/** The drawn preview, measured in the page: sheets, and each card against its cell. */
function measurePreview() {
  return host.evaluate(`(() => Array.from(document.querySelectorAll('#page-list .preview-sheet'), (sheet) => {
    const paper = sheet.querySelector('.a4-paper').getBoundingClientRect();
    return {
      label: sheet.querySelector('.preview-sheet-label').textContent,
      orientation: sheet.querySelector('.a4-paper').dataset.orientation,
      paperRatio: paper.width / paper.height,
      cells: Array.from(sheet.querySelectorAll('.sheet-cell'), (cell) => {
        const card = cell.querySelector('.invoice-card');
        if (!card) return null;
        const box = cell.getBoundingClientRect();
        const drawn = card.getBoundingClientRect();
        return {
          label: card.querySelector('.invoice-card-label').textContent,
          ratio: Number(card.dataset.aspectRatio),
          layoutRatio: card.offsetWidth / card.offsetHeight,
          fillsBox: Math.abs(card.offsetWidth - cell.clientWidth) < 1 || Math.abs(card.offsetHeight - cell.clientHeight) < 1,
          drawnScale: drawn.width / (card.offsetWidth * (box.width / cell.offsetWidth)),
          centred: Math.abs((drawn.left + drawn.right) / 2 - (box.left + box.right) / 2) < 1
            && Math.abs((drawn.top + drawn.bottom) / 2 - (box.top + box.bottom) / 2) < 1,
        };
      }),
    };
  }))()`);
}

/** Saves the whole window and, enlarged, the preview card under test-artifacts/. */
async function screenshotPreview(name) {
  await host.screenshot(`${name}.png`);
  const clip = await host.evaluate(`(() => {
    const r = document.querySelector('.preview-card').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height, scale: 2 };
  })()`);
  const { data } = await host.cdp.send('Page.captureScreenshot', { format: 'png', clip });
  fs.writeFileSync(path.join(artifactsDir, `${name}-pane.png`), Buffer.from(data, 'base64'));
}

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-preview-'));
  tempDir = path.join(workDir, 'tmp');
  const fakeBin = path.join(workDir, 'bin');
  fs.mkdirSync(tempDir);
  fs.mkdirSync(fakeBin);
  openerLog = path.join(workDir, 'opened.txt');
  writeStandIn(fakeBin, 'xdg-open', 0);
  // No file manager answers on the session bus here, so the program falls back to xdg-open.
  writeStandIn(fakeBin, 'dbus-send', 1);

  const folder = path.join(workDir, 'invoices');
  fs.mkdirSync(folder);
  for (const inv of INVOICES) {
    const [year, month, day] = inv.date;
    fs.writeFileSync(path.join(folder, inv.file), makeInvoicePdf({ pages: inv.pages, number: inv.number, date: { year, month, day }, amount: inv.amount }));
  }

  host = await HostSession.start({
    name: 'preview',
    // No print server answers there: printing composes the print file, then finds no printer
    // (tests/e2e/print.test.mjs prints on real CUPS queues).
    env: { PATH: `${fakeBin}:${process.env.PATH}`, TMPDIR: tempDir, CUPS_SERVER: path.join(workDir, 'no-cups.sock') },
  });
  downloadDir = path.join(host.homeDir, 'Downloads', '岫禾发票打印助手-下载');

  page = new InvoicePage(host);
  await page.waitReady();
  invoicePaths = INVOICES.map((inv) => path.join(folder, inv.file));
  await loadInvoices();
});

after(async () => {
  await host?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('every invoice page becomes a card, fitted to its cell, in each layout', async () => {
  const expected = {
    dual: { sheets: 3, orientation: 'portrait', cells: 2, ratio: 794 / 1123 },
    single: { sheets: 5, orientation: 'portrait', cells: 1, ratio: 794 / 1123 },
    quad: { sheets: 2, orientation: 'landscape', cells: 4, ratio: 1123 / 794 },
  };
  for (const mode of ['single', 'quad', 'dual']) {
    await preparePreview(mode);
    const want = expected[mode];
    await page.waitSheets(want.sheets);
    assert.equal(await page.getText(SELECTORS.pageCount), `共 ${want.sheets} 页`);
    const sheets = await measurePreview();
    assert.deepEqual(sheets.map((s) => s.label), Array.from({ length: want.sheets }, (_, i) => `第 ${i + 1} 页`));
    const cards = sheets.flatMap((s) => s.cells).filter(Boolean);
    assert.deepEqual(cards.map((c) => c.label), Array.from({ length: PAGE_COUNT }, (_, i) => `第 ${i + 1} 张`));
    for (const sheet of sheets) {
      assert.equal(sheet.orientation, want.orientation);
      assert.equal(sheet.cells.length, want.cells);
      assert.ok(Math.abs(sheet.paperRatio - want.ratio) < 0.01, `${mode} paper ratio ${sheet.paperRatio}`);
    }
    for (const card of cards) {
      assert.ok(Math.abs(card.layoutRatio - card.ratio) / card.ratio < 0.02, `${mode} card ratio ${card.layoutRatio} vs ${card.ratio}`);
      assert.ok(card.fillsBox, `${mode} card fills its cell along one side`);
      assert.ok(card.centred, `${mode} card centred`);
      assert.ok(Math.abs(card.drawnScale - 1) < 0.01, `${mode} card unscaled at 100%`);
    }
    await screenshotPreview(`preview-${mode}`);
  }
});

test('zooming shrinks each card about its centre and stops at 50%', async () => {
  await preparePreview('quad');
  const zoomOut = () => page.zoom(SELECTORS.zoomOut);
  await zoomOut();
  await zoomOut();
  assert.equal(await host.evaluate(`document.getElementById('zoom-text').textContent`), '80%');
  const cards = (await measurePreview()).flatMap((s) => s.cells).filter(Boolean);
  for (const card of cards) {
    assert.ok(Math.abs(card.drawnScale - 0.8) < 0.01, `drawn at ${card.drawnScale}`);
    assert.ok(card.centred);
  }
  await screenshotPreview('preview-quad-80');

  for (let i = 0; i < 3; i += 1) await zoomOut();
  assert.deepEqual(
    await host.evaluate(`[document.getElementById('zoom-text').textContent, document.getElementById('zoom-out').disabled, document.getElementById('zoom-in').disabled]`),
    ['50%', true, false],
  );
  await page.zoom(SELECTORS.fitToggle);
  assert.equal(await page.getText(SELECTORS.zoomText), '100%');
  await zoomOut();
  await zoomOut();
  assert.equal(await page.getState('previewZoom'), 0.8);
});

test('dragging the preview box scrolls it', async () => {
  await preparePreview('single');
  await page.waitSheets(5);
  const box = await host.evaluate(`(() => {
    const box = document.querySelector('.preview-box');
    box.scrollTop = 0;
    const r = box.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, scrollable: box.scrollHeight > box.clientHeight };
  })()`);
  assert.ok(box.scrollable);
  const mouse = (type, x, y, buttons) =>
    host.cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons, clickCount: 1 });
  await mouse('mouseMoved', box.x, box.y, 0);
  await mouse('mousePressed', box.x, box.y, 1);
  assert.equal(await host.evaluate(`document.querySelector('.preview-box').classList.contains('is-panning')`), true);
  await mouse('mouseMoved', box.x, box.y - 60, 1);
  await mouse('mouseMoved', box.x, box.y - 120, 1);
  await mouse('mouseReleased', box.x, box.y - 120, 0);
  const after = await host.evaluate(`[document.querySelector('.preview-box').scrollTop, document.querySelector('.preview-box').classList.contains('is-panning')]`);
  assert.ok(after[0] >= 100, `scrolled by ${after[0]}`);
  assert.equal(after[1], false);

  // Sheets drawn only when they come into view are sized like the first ones.
  await host.evaluate(`(() => { const box = document.querySelector('.preview-box'); box.scrollTop = box.scrollHeight; return true; })()`);
  await page.nextFrame();
  await page.nextFrame();
  const last = await host.evaluate(`(() => {
    const box = document.querySelector('.preview-box').getBoundingClientRect();
    const sheets = document.querySelectorAll('#page-list .preview-sheet');
    const sheet = sheets[sheets.length - 1];
    const card = sheet.querySelector('.invoice-card').getBoundingClientRect();
    const first = sheets[0].querySelector('.invoice-card');
    return { label: sheet.querySelector('.preview-sheet-label').textContent, inView: card.top >= box.top && card.bottom <= box.bottom,
      sameSize: Math.abs(sheet.offsetHeight - sheets[0].offsetHeight) < 1 }; })()`);
  assert.deepEqual(last, { label: '第 5 页', inView: true, sameSize: true });
  await screenshotPreview('preview-single-scrolled');
});

let downloadedAt80 = null;

/** Saves the queue in "quad" at 80 % and returns a copy of the saved PDF, after checking it. */
async function downloadQuadAt80() {
  await preparePreview('quad', 2);
  assert.equal(await page.getState('previewZoom'), 0.8);
  const known = fs.existsSync(downloadDir) ? fs.readdirSync(downloadDir) : [];
  const before = openerLines().length;
  await host.click(SELECTORS.downloadButton);
  const [saved] = await waitFor('the saved PDF', () => newFiles(downloadDir, /^岫禾发票打印助手-合并下载-\d{4}-\d{2}-\d{2}_\d{6}\.pdf$/, known));
  await host.waitForFunction(`!xhPage.state.isDownloading && document.getElementById('download-button').textContent.trim() === '下载PDF'`);

  downloadedAt80 = path.join(workDir, 'download-quad-80.pdf');
  fs.copyFileSync(path.join(downloadDir, saved), downloadedAt80);
  fs.copyFileSync(downloadedAt80, path.join(artifactsDir, 'preview-download-quad-80.pdf'));
  assert.deepEqual(pageBoxes(downloadedAt80), [[0, 0, 842, 595], [0, 0, 842, 595]]);
  const opened = await waitFor('the file manager', () => openerLines().slice(before).find((line) => line.startsWith('xdg-open ')));
  assert.equal(opened, `xdg-open ${downloadDir}`);
  assert.deepEqual(await page.getNotices('error'), []);
  return downloadedAt80;
}

test('下载PDF saves the composed sheets of the visible list, with the zoom as content scale', async () => {
  await downloadQuadAt80();
});

test('Ctrl+P composes the print file, and with no printer says so and opens nothing', async () => {
  // The same layout at 100%: the invoice must come out 1/0.8 times larger about the same centre.
  const shrunkFile = downloadedAt80 ?? (await downloadQuadAt80());
  await preparePreview('quad');
  const known = fs.readdirSync(tempDir);
  // Print files are named by the second; let the clock move past any earlier one.
  await sleep(1100);
  const before = openerLines().length;
  await pressCtrl('p');
  const [printFile] = await waitFor('the print file', () => newFiles(tempDir, /^kova_print_\d{8}_\d{6}\.pdf$/, known));
  const fullPath = path.join(tempDir, printFile);
  assert.equal(await page.waitNotice('error', '(text) => text === "没有可用的打印机"'), '没有可用的打印机');
  await host.waitForFunction(`!xhPage.state.isPrinting && document.getElementById('print-button').textContent.trim() === '一键打印'`);
  assert.deepEqual(openerLines().slice(before), [], 'printing never hands the file to a viewer');
  fs.copyFileSync(fullPath, path.join(artifactsDir, 'preview-print-quad-100.pdf'));

  assert.deepEqual(pageBoxes(fullPath), [[0, 0, 842, 595], [0, 0, 842, 595]]);
  const full = firstInvoiceFrame(fullPath);
  const shrunk = firstInvoiceFrame(shrunkFile);
  assert.ok(Math.abs(shrunk.width / full.width - 0.8) < 0.02, `width ratio ${shrunk.width / full.width}`);
  assert.ok(Math.abs(shrunk.height / full.height - 0.8) < 0.02, `height ratio ${shrunk.height / full.height}`);
  assert.ok(Math.abs(shrunk.cx - full.cx) <= 1.5 && Math.abs(shrunk.cy - full.cy) <= 1.5, 'shrunk about the centre');
});

test('the print button sends the chosen layout: one invoice page per portrait sheet in "single"', async () => {
  await preparePreview('single');
  const known = fs.readdirSync(tempDir);
  // Print files are named by the second; let the clock move past the previous one.
  await sleep(1100);
  await host.click(SELECTORS.printButton);
  const [printFile] = await waitFor('the print file', () => newFiles(tempDir, /^kova_print_\d{8}_\d{6}\.pdf$/, known));
  await host.waitForFunction('!xhPage.state.isPrinting');
  assert.deepEqual(pageBoxes(path.join(tempDir, printFile)), Array.from({ length: PAGE_COUNT }, () => [0, 0, 595, 842]));
});

test('导出表格 writes the visible list as a workbook with text codes and number amounts', async () => {
  const known = fs.existsSync(downloadDir) ? fs.readdirSync(downloadDir) : [];
  // The queue was saved above: the print ledger knows every invoice by now.
  await host.waitForFunction(`xhPage.state.queueItems.every((f) => f.printHistory?.lastPrinted)`);
  const visible = await page.getVisibleItems('(f) => ({ name: f.name, type: f.invoiceType, kindName: f.invoiceKindName, category: f.expenseCategory, number: f.invoiceNumber, date: f.invoiceDate, amount: f.invoiceAmount, printed: f.printHistory.lastPrinted })');
  assert.equal(visible.length, INVOICES.length);
  await host.click(SELECTORS.exportButton);
  const [saved] = await waitFor('the workbook', () => newFiles(downloadDir, /^岫禾发票打印助手-数据导出-\d{4}-\d{2}-\d{2}_\d{6}\.xlsx$/, known));
  await host.waitForFunction(`!xhPage.state.isExporting`);

  const book = new ExcelJS.Workbook();
  await book.xlsx.readFile(path.join(downloadDir, saved));
  assert.deepEqual(book.worksheets.map((s) => s.name), ['发票统计']);
  const sheet = book.getWorksheet('发票统计');
  const row = (n) => Array.from({ length: 19 }, (_, i) => sheet.getRow(n).getCell(i + 1));
  assert.deepEqual(row(1).map((c) => c.value), [
    '备注', '文件名', '种类', '类别', '发票类型', '发票代码', '发票号码', '开票日期', '金额', '税额', '价税合计',
    '销售方', '销售方税号', '购买方', '购买方税号', '项目', '校验码', '签名', '上次打印',
  ]);
  const today = new Date();
  const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
  visible.forEach((item, index) => {
    const cells = row(index + 2);
    const amount = item.amount === null ? '' : item.amount;
    assert.equal(item.printed, day);
    // Read from the text layer: the type comes from the printed title "电子发票（普通发票）".
    assert.equal(item.type, '32');
    assert.ok(item.category, 'every invoice falls into an expense category');
    // A 数电 invoice that prints only 价税合计: that column holds it, 金额 and 税额 stay empty;
    // the generated files carry no signature.
    assert.deepEqual(cells.map((c) => c.value), [
      '', item.name, item.kindName, item.category, '电子发票(普通发票)', '', item.number, item.date, '', '', amount,
      '', '', '', '', '', '', '无签名', day,
    ]);
    assert.equal(cells[6].type, ExcelJS.ValueType.String);
    assert.equal(cells[10].type, amount === '' ? ExcelJS.ValueType.String : ExcelJS.ValueType.Number);
  });
  // The text fallback found this one's number; its leading zeros survive as text.
  const zeros = visible.findIndex((v) => v.number === '00440000000000000003');
  assert.ok(zeros >= 0, 'the invoice with leading zeros was recognised');
  assert.deepEqual([row(zeros + 2)[6].value, row(zeros + 2)[10].value], ['00440000000000000003', 300]);
  // The header, one row per invoice and the total row.
  assert.equal(sheet.rowCount, INVOICES.length + 2);
  assert.equal(row(INVOICES.length + 2)[0].value, '合计');
});

test("a composition failure reaches the user as the backend's text and writes nothing", async () => {
  const known = fs.existsSync(downloadDir) ? fs.readdirSync(downloadDir) : [];
  const [firstId] = await page.getVisibleItems('(f) => f.backendFileId');
  const cleared = await host.callOperation('ClearFileCache');
  assert.equal(cleared.ok, true, cleared.error);
  try {
    await host.click(SELECTORS.downloadButton);
    // The printing tests above may still show that no printer was found.
    const message = await page.waitNotice('error', '(text) => text !== "" && text !== "没有可用的打印机"');
    assert.equal(message, `文件缓存不存在: ${firstId}`);
    await host.waitForFunction(`!xhPage.state.isDownloading && !document.getElementById('download-button').disabled`);
    assert.deepEqual(fs.existsSync(downloadDir) ? fs.readdirSync(downloadDir) : [], known);
    assert.equal(await page.getState('queueItems.length'), INVOICES.length);
  } finally {
    // The backend no longer holds these files; load them again for whatever runs next.
    await loadInvoices();
  }
});

test('按种类分组 with the summary: the preview shows the sheets the download holds, the real summary page first', async () => {
  const mixed = path.join(workDir, '混合批次');
  makeInvoiceFiles(mixed, [
    { name: 'a-机票.pdf', kind: 'pdf', qr: qrText({ type: '61', number: '24310000000000002001', amount: '1280.00', date: '20241203' }) },
    { name: 'b-发票.pdf', kind: 'pdf', qr: qrText({ type: '32', number: '24442000000000002002', amount: '53.40', date: '20241202' }) },
    { name: 'c-火车票.pdf', kind: 'pdf', qr: qrText({ type: '51', number: '24119100000000002003', amount: '553.00', date: '20241204' }) },
  ]);
  await page.resetQueue();
  await page.dropPaths(['a-机票.pdf', 'b-发票.pdf', 'c-火车票.pdf'].map((name) => path.join(mixed, name)));
  await host.waitForFunction(
    '!xhPage.state.isUploading && xhPage.state.previewUnits.length === 3 && xhPage.state.queueItems.every((item) => item.invoiceKind)',
    { timeout: 30000 },
  );
  assert.deepEqual((await page.getItems('(item) => item.invoiceKind')).sort(), ['air', 'digital-normal', 'railway']);
  try {
    await preparePreview('by-kind');
    assert.equal(await page.isHidden('#kind-layouts'), false);
    // A group's layout is chosen with the pointer in the same custom select as the main layout
    // (no photos here, so the sheets stay as they are).
    await chooseGroupLayout('图片排版', 'eight');
    assert.equal(await page.getText(PHOTO_LAYOUT), '８张/页');
    assert.deepEqual(await host.evaluate(`Array.from(document.querySelectorAll('.custom-select-trigger--compact .custom-select-value'),
      (value) => value.scrollWidth > value.clientWidth)`), [false, false, false, false, false], 'every group layout shows whole');
    await host.click('#summary-sheet-toggle');
    await host.waitForFunction('xhPage.state.summarySheet && xhPage.services.preview.summaryPagesDrawn() === 1', { timeout: 20000 });

    // The preview: the summary's page, then invoices (2 a portrait sheet), railway and air (4 a landscape sheet).
    const preview = await host.evaluate(`(() => Array.from(document.querySelectorAll('#page-list > div'), (sheet) => {
      const paper = sheet.querySelector('.a4-paper');
      const r = paper.getBoundingClientRect();
      const canvas = sheet.classList.contains('preview-summary-sheet') ? paper.querySelector('canvas') : null;
      let ink = null;
      if (canvas) {
        // The title band of the drawn page: dark text on white, where the card only had a grey title.
        const copy = document.createElement('canvas');
        copy.width = canvas.width;
        copy.height = canvas.height;
        const ctx = copy.getContext('2d');
        ctx.drawImage(canvas, 0, 0);
        const band = ctx.getImageData(0, 0, copy.width, Math.round(copy.height * 0.12)).data;
        let dark = 0;
        for (let i = 0; i < band.length; i += 4) if (band[i] + band[i + 1] + band[i + 2] < 200) dark += 1;
        ink = { dark, covers: Math.abs(canvas.getBoundingClientRect().width - r.width) < 2 };
      }
      return { summary: sheet.classList.contains('preview-summary-sheet'), ratio: Math.round((r.width / r.height) * 100) / 100, ink };
    }))()`);
    assert.deepEqual(preview.map((s) => [s.summary, s.ratio]), [[true, 0.71], [false, 0.71], [false, 1.41], [false, 1.41]]);
    assert.ok(preview[0].ink.dark > 50 && preview[0].ink.covers, JSON.stringify(preview[0].ink));
    await screenshotPreview('preview-by-kind-summary');

    const known = fs.existsSync(downloadDir) ? fs.readdirSync(downloadDir) : [];
    await host.click(SELECTORS.downloadButton);
    const [saved] = await waitFor('the saved PDF', () => newFiles(downloadDir, /^岫禾发票打印助手-合并下载-.*\.pdf$/, known));
    await host.waitForFunction('!xhPage.state.isDownloading');
    const file = path.join(workDir, 'download-by-kind.pdf');
    fs.copyFileSync(path.join(downloadDir, saved), file);
    fs.copyFileSync(file, path.join(artifactsDir, 'preview-download-by-kind.pdf'));
    // The same sheets in the same sizes and orientations.
    const boxes = pageBoxes(file);
    assert.equal(boxes.length, preview.length);
    boxes.forEach(([, , w, h], i) => assert.ok(Math.abs(w / h - preview[i].ratio) < 0.01, `sheet ${i + 1}: ${w} × ${h} against ${preview[i].ratio}`));
    assert.deepEqual(boxes, [[0, 0, 595, 842], [0, 0, 595, 842], [0, 0, 842, 595], [0, 0, 842, 595]]);
    // It starts with the summary, its rows in print order: the invoice, then the railway ticket, then the flight.
    const text = spawnSync('pdftotext', ['-f', '1', '-l', '1', '-layout', file, '-'], { encoding: 'utf8' }).stdout;
    assert.match(text, /报销汇总表/);
    const order = ['24442000000000002002', '24119100000000002003', '24310000000000002001'].map((n) => text.indexOf(n));
    assert.ok(order.every((at) => at >= 0) && order[0] < order[1] && order[1] < order[2], text);
  } finally {
    await chooseGroupLayout('图片排版', 'single');
    await host.click('#summary-sheet-toggle');
    await host.waitForFunction('!xhPage.state.summarySheet');
    await preparePreview('dual');
    await loadInvoices();
  }
});
