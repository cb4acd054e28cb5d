// "一键打印" against a real CUPS server with virtual PDF printers: the system's print dialog opens
// on the printer used last, Return prints, and the printed pages (cups-pdf's output, after CUPS's
// own filters put the sheets on A4 paper) carry each invoice's QR code where the composed sheets
// have it, and the Chinese words of an invoice whose fonts are not embedded. A printer that
// refuses the job and a cancelled dialog record nothing in the ledger.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { CupsServer, cupsUnavailable } from './lib/cups_server.mjs';
import { HostSession, artifactsDir } from './lib/host_session.mjs';
import { InvoicePage, SELECTORS } from './lib/invoice_page.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const DPI = 150;
const MM_PER_PX = 25.4 / DPI;

const INVOICES = [1, 2, 3].map((n) => ({
  name: `发票-${n}.pdf`,
  kind: 'pdf',
  qr: qrText({ type: '32', number: `2544200000000000070${n}`, amount: `${n}0.00`, date: '20250301' }),
}));

// A 2019-style e-invoice: its text in STSong-Light with the UniGB-UCS2-H CMap, the font not
// embedded, so whatever prints it must bring a Chinese face of its own.
const TEXT_INVOICE = {
  name: '文字发票.pdf',
  kind: 'text-pdf',
  lines: [
    '天津增值税电子普通发票', '发票号码：25442000000000000901', '开票日期：2025年3月1日',
    '购买方 名称：某某科技有限公司', '纳税人识别号：91120000000000000X', '货物或应税劳务名称 规格型号 金额 税率 税额',
    '办公用品 100.00 6% 6.00', '合计 ¥100.00 ¥6.00', '价税合计（大写）壹佰零陆圆整 （小写）¥106.00',
    '销售方 名称：某某商贸有限公司', '纳税人识别号：91120000000000001Y', '备注 开票人：张三',
  ],
};
// Words every invoice carries, counted in what OCR reads off a page.
const INVOICE_WORDS = ['发票', '税', '合计', '名称', '金额', '购买方', '销售方', '纳税人', '号码', '开票'];
const OCR_DPI = 200;

const skip = cupsUnavailable() ?? false;
let cups;
let host;
let page;
let workDir;
let tempDir;

async function waitFor(what, probe, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const value = await probe();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}\n--- cupsd log ---\n${cups.log()}`);
}

/** The program's configuration folder: where it remembers the printer chosen last. */
const configDir = () => path.join(host.homeDir, '.config', 'xh_kova');

async function ledgerSize() {
  const listed = await host.callOperation('ListPrintHistory', [], { select: 'v => v.length' });
  assert.equal(listed.ok, true, listed.error);
  return listed.value;
}

/** Clicks 一键打印 and waits for the print dialog; returns its X window id. */
async function openPrintDialog() {
  await host.click(SELECTORS.printButton);
  const dialog = await host.waitForWindow('打印', { timeout: 30000 });
  host.x11('xdotool', ['windowactivate', '--sync', dialog]);
  await sleep(300); // the dialog takes its keyboard focus once shown
  return dialog;
}

/**
 * Each page as a viewer shows it (its /Rotate applied): size in mm and the QR codes on it, text
 * and box in mm from the top left.
 */
function qrCodesOnPages(file, label) {
  const prefix = path.join(workDir, label);
  const rendered = spawnSync('pdftoppm', ['-r', String(DPI), '-png', file, prefix], { encoding: 'utf8' });
  assert.equal(rendered.status, 0, rendered.stderr);
  const images = fs.readdirSync(workDir).filter((name) => name.startsWith(`${label}-`) && name.endsWith('.png')).sort();
  return images.map((image) => {
    const read = spawnSync('ZXingReader', ['-format', 'QRCode', path.join(workDir, image)], { encoding: 'utf8' });
    const codes = read.stdout.split(/\n\s*\n/).map((block) => {
      const text = block.match(/^Text:\s+"(.*)"$/m)?.[1];
      const corners = block.match(/^Position:\s+(.*)$/m)?.[1].trim().split(/\s+/).map((p) => p.split('x').map(Number));
      if (!text || !corners) return null;
      const xs = corners.map(([x]) => x);
      const ys = corners.map(([, y]) => y);
      const box = { x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
      return { text, box: Object.fromEntries(Object.entries(box).map(([k, v]) => [k, v * MM_PER_PX])) };
    }).filter(Boolean);
    const png = fs.readFileSync(path.join(workDir, image));
    return { width: png.readUInt32BE(16) * MM_PER_PX, height: png.readUInt32BE(20) * MM_PER_PX, codes };
  });
}

/**
 * A box of a composed sheet as it lies on the printed page. CUPS keeps a landscape sheet as a
 * turned page (/Rotate) or, where it turns the content onto portrait paper, puts the sheet's top
 * edge along the paper's left edge.
 */
function onPaper(box, sheet, printed) {
  const turned = (sheet.width > sheet.height) !== (printed.width > printed.height);
  if (!turned) return box;
  return { x: box.y, y: sheet.width - box.x - box.width, width: box.height, height: box.width };
}

/**
 * How often the invoice words occur on the first page as tesseract reads a 200 dpi picture of it.
 * OCR, not the text layer: CUPS's Ghostscript writes CJK glyphs as Type 3 fonts whose text maps
 * to nothing, and a Latin stand-in font would keep the right text under the wrong glyphs.
 */
function invoiceWordsOnPaper(file, label) {
  const prefix = path.join(workDir, label);
  const rendered = spawnSync('pdftoppm', ['-r', String(OCR_DPI), '-gray', '-png', '-f', '1', '-l', '1', '-singlefile', file, prefix], { encoding: 'utf8' });
  assert.equal(rendered.status, 0, rendered.stderr);
  const read = spawnSync('tesseract', [`${prefix}.png`, '-', '-l', 'chi_sim'], { encoding: 'utf8' });
  assert.equal(read.status, 0, `tesseract (tesseract-ocr, tesseract-ocr-chi-sim): ${read.stderr}`);
  const text = read.stdout.replace(/\s+/g, '');
  const count = INVOICE_WORDS.reduce((sum, word) => sum + text.split(word).length - 1, 0);
  return { count, text };
}

/** Prints the queue on xh-paper through the dialog; the composed print file and cups-pdf's output. */
async function printOnPaper(label) {
  fs.writeFileSync(path.join(configDir(), 'last_printer.json'), JSON.stringify({ printer: 'xh-paper' }));
  const known = cups.outputs();
  await openPrintDialog();
  host.x11('xdotool', ['key', 'Return']);
  await host.waitForFunction('!xhPage.state.isPrinting', { timeout: 60000 });
  // The newest print file (a file of the same second as an earlier one replaces it).
  const [printFile] = fs.readdirSync(tempDir).filter((name) => name.startsWith('kova_print_'))
    .sort((a, b) => fs.statSync(path.join(tempDir, b)).mtimeMs - fs.statSync(path.join(tempDir, a)).mtimeMs);
  const [output] = await waitFor('the printed PDF', () => {
    const fresh = cups.outputs().filter((entry) => !known.includes(entry));
    return fresh.length > 0 && fresh;
  });
  const printed = path.join(cups.outputDir, output.slice(0, output.lastIndexOf('@')));
  // cups-pdf writes the file as it goes; wait until it is complete.
  await waitFor('a complete printed PDF', () => spawnSync('pdfinfo', [printed]).status === 0);
  const files = { composed: path.join(workDir, `${label}-composed.pdf`), printed: path.join(workDir, `${label}-printed.pdf`) };
  fs.copyFileSync(path.join(tempDir, printFile), files.composed);
  fs.copyFileSync(printed, files.printed);
  fs.rmSync(printed); // cups-pdf's folder is the user's own
  fs.copyFileSync(files.composed, path.join(artifactsDir, `${label}-composed.pdf`));
  fs.copyFileSync(files.printed, path.join(artifactsDir, `${label}-cups-output.pdf`));
  return files;
}

const round = (box) => Object.fromEntries(Object.entries(box).map(([k, v]) => [k, Math.round(v * 100) / 100]));

before(async () => {
  if (skip) return;
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-print-'));
  tempDir = path.join(workDir, 'tmp');
  fs.mkdirSync(tempDir);
  cups = await CupsServer.start();
  cups.addPdfPrinter('xh-paper', { isDefault: true });
  cups.addPdfPrinter('xh-out-of-service');
  cups.rejectJobs('xh-out-of-service', '维修中');
  makeInvoiceFiles(path.join(workDir, 'invoices'), INVOICES);
  host = await HostSession.start({ name: 'print', env: { ...cups.env, TMPDIR: tempDir } });
  page = new InvoicePage(host);
  await page.waitReady();
  const paths = INVOICES.map((invoice) => path.join(workDir, 'invoices', invoice.name));
  await page.dropPaths(paths);
  await host.waitForFunction(`!xhPage.state.isUploading && xhPage.state.queueItems.length === ${paths.length}
    && xhPage.state.queueItems.every((f) => f.invoiceNumber)`, { timeout: 30000 });
});

after(async () => {
  await host?.close();
  await cups?.stop();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('a refusing printer gives its reason and records nothing', { skip }, async () => {
  // The printer chosen last comes first in the dialog: here the one out of service.
  fs.mkdirSync(configDir(), { recursive: true });
  fs.writeFileSync(path.join(configDir(), 'last_printer.json'), JSON.stringify({ printer: 'xh-out-of-service' }));
  await openPrintDialog();
  host.x11('xdotool', ['key', 'Return']);
  const message = await page.waitNotice('error', '(text) => text !== ""');
  assert.match(message, /^打印机拒绝了打印任务: .+/);
  console.log(`refused: ${message}`);
  await host.waitForFunction('!xhPage.state.isPrinting');
  assert.equal(await ledgerSize(), 0);
});

test('a cancelled print dialog is no error and records nothing', { skip }, async () => {
  await openPrintDialog();
  host.x11('xdotool', ['key', 'Escape']);
  await host.waitForFunction(`!xhPage.state.isPrinting && document.querySelector(${JSON.stringify(SELECTORS.printButton)}).textContent.trim() === '一键打印'`);
  assert.equal(await page.waitNotice('info', '(text) => text === "已取消打印"'), '已取消打印');
  // Only the refusal of the test before may still be shown.
  assert.deepEqual((await page.getNotices('error')).filter((text) => !text.startsWith('打印机拒绝了打印任务')), []);
  assert.equal(await ledgerSize(), 0);
});

test('一键打印 prints every sheet at true size, each in its orientation, on the printer chosen in the dialog', { skip }, async () => {
  // A portrait summary sheet, then the invoices four to a landscape sheet: one job of both.
  await page.chooseLayout('quad');
  await host.evaluate(`(() => { const toggle = document.getElementById('summary-sheet-toggle'); toggle.checked = true; toggle.dispatchEvent(new Event('change')); return true; })()`);
  await host.waitForFunction('xhPage.state.summarySheet === true');
  const files = await printOnPaper('print');
  // The first test's refusal may still be on screen; nothing else may be.
  assert.deepEqual((await page.getNotices('error')).filter((text) => !text.startsWith('打印机拒绝了打印任务')), []);
  // Recorded once CUPS took the job: the queue shows every invoice as printed.
  assert.equal(await ledgerSize(), INVOICES.length);
  await host.waitForFunction(`xhPage.state.queueItems.every((f) => f.printHistory?.lastPrinted)`);
  assert.equal(JSON.parse(fs.readFileSync(path.join(configDir(), 'last_printer.json'), 'utf8')).printer, 'xh-paper');

  const sheets = qrCodesOnPages(files.composed, 'composed');
  const pages = qrCodesOnPages(files.printed, 'printed');
  assert.deepEqual(sheets.map((s) => s.width > s.height), [false, true], 'the summary in portrait, the invoices in landscape');
  assert.equal(pages.length, sheets.length, 'one printed page per composed sheet');
  assert.equal(sheets[1].codes.length, INVOICES.length);
  let compared = 0;
  sheets.forEach((sheet, index) => {
    const paper = pages[index];
    assert.ok(Math.abs(Math.min(paper.width, paper.height) - 210) < 1 && Math.abs(Math.max(paper.width, paper.height) - 297) < 1, `page ${index + 1} is A4`);
    for (const code of sheet.codes) {
      const match = paper.codes.find((c) => c.text === code.text);
      assert.ok(match, `the code of ${code.text} is on printed page ${index + 1}`);
      const expected = onPaper(code.box, sheet, paper);
      console.log(`sheet ${index + 1} ${code.text}: composed ${JSON.stringify(round(code.box))} mm (${sheet.width.toFixed(1)} x ${sheet.height.toFixed(1)}), ` +
        `on paper expected ${JSON.stringify(round(expected))}, printed ${JSON.stringify(round(match.box))} mm (${paper.width.toFixed(1)} x ${paper.height.toFixed(1)})`);
      for (const key of ['x', 'y', 'width', 'height']) {
        assert.ok(Math.abs(match.box[key] - expected[key]) <= 0.5, `${key}: printed ${match.box[key].toFixed(2)} mm, composed ${expected[key].toFixed(2)} mm`);
      }
      compared += 1;
    }
  });
  assert.equal(compared, INVOICES.length);
});

test('an invoice whose Chinese fonts are not embedded prints its Chinese, not a Latin stand-in', { skip }, async () => {
  await page.resetQueue();
  await host.evaluate(`(() => { const toggle = document.getElementById('summary-sheet-toggle'); toggle.checked = false; toggle.dispatchEvent(new Event('change')); return true; })()`);
  await host.waitForFunction('xhPage.state.summarySheet === false');
  await page.chooseLayout('single');
  makeInvoiceFiles(path.join(workDir, 'text-invoices'), [TEXT_INVOICE]);
  await page.dropPaths([path.join(workDir, 'text-invoices', TEXT_INVOICE.name)]);
  await host.waitForFunction('!xhPage.state.isUploading && xhPage.state.queueItems.length === 1 && !!xhPage.state.queueItems[0].invoiceNumber', { timeout: 30000 });

  const files = await printOnPaper('print-fonts');
  const composed = invoiceWordsOnPaper(files.composed, 'fonts-composed');
  const printed = invoiceWordsOnPaper(files.printed, 'fonts-printed');
  console.log(`invoice words read: composed ${composed.count}, printed ${printed.count}\n` +
    `composed: ${composed.text.slice(0, 200)}\nprinted:  ${printed.text.slice(0, 200)}`);
  assert.ok(composed.count >= 12, `the composed sheet reads as an invoice: ${composed.text}`);
  assert.ok(printed.count >= composed.count * 0.8,
    `the printed page keeps the invoice's words (${printed.count} of ${composed.count}; Ghostscript's CJK fallback font ` +
    `comes with fonts-droid-fallback): ${printed.text}`);
});
