import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { strFromU8, unzipSync } from 'fflate';
import ExcelJS from 'exceljs';
import { buildExportRows, exportFileName } from '../src/export/rows.js';
import * as writer from '../src/page/xlsx-writer.js';
import { base64ToBytes } from '../src/page/utils.js';
import { callsOf, fillQueue, holdOperation, queueItem, startPreviewPage } from './support/preview-fixtures.js';
import { settle } from './support/page-dom.js';

const HEADERS = ['备注', '文件名', '发票类型', '发票代码', '发票号码', '金额', '开票日期', '校验码'];

/**
 * Reads the cells of a sheet straight from the package XML, so that the kind of every cell is
 * seen as a spreadsheet program sees it: { ref: [kind, text] }, kind "s" for a text cell (shared
 * or inline string), "n" for a number.
 */
function readSheetCells(bytes, sheetName) {
  const files = unzipSync(bytes);
  const parse = (path) => new DOMParser().parseFromString(strFromU8(files[path]), 'application/xml');
  const workbook = parse('xl/workbook.xml');
  const sheets = Array.from(workbook.getElementsByTagName('sheet'));
  const sheet = sheets.find((s) => s.getAttribute('name') === sheetName);
  if (!sheet) throw new Error(`no sheet ${sheetName} among ${sheets.map((s) => s.getAttribute('name'))}`);
  const relId = sheet.getAttribute('r:id');
  const rels = parse('xl/_rels/workbook.xml.rels');
  const target = Array.from(rels.getElementsByTagName('Relationship')).find((r) => r.getAttribute('Id') === relId).getAttribute('Target');
  const shared = files['xl/sharedStrings.xml']
    ? Array.from(parse('xl/sharedStrings.xml').getElementsByTagName('si'), (si) => si.textContent)
    : [];
  const cells = {};
  for (const c of parse(`xl/${target.replace(/^\/?xl\//, '')}`).getElementsByTagName('c')) {
    const type = c.getAttribute('t') ?? 'n';
    const value = c.getElementsByTagName('v')[0]?.textContent ?? '';
    if (type === 's') cells[c.getAttribute('r')] = ['s', shared[Number(value)]];
    else if (type === 'inlineStr' || type === 'str') cells[c.getAttribute('r')] = ['s', c.textContent];
    else cells[c.getAttribute('r')] = [type, value];
  }
  return { names: sheets.map((s) => s.getAttribute('name')), cells };
}

async function workbookBytes(items) {
  const book = writer.newWorkbook();
  writer.appendSheet(book, writer.jsonToSheet(buildExportRows(items)), '发票统计');
  return writer.writeXlsx(book);
}

describe('export rows', () => {
  it.each([
    ['type 14 by its name', { invoiceType: '14' }, '发票类型', '增值税电子专用发票'],
    ['type 08 as its code', { invoiceType: '08' }, '发票类型', '08'],
    ['no type as empty text', { invoiceType: '' }, '发票类型', ''],
    ['the amount as a number', { invoiceAmount: 1234.5 }, '金额', 1234.5],
    ['an unknown amount as empty text', { invoiceAmount: null }, '金额', ''],
    ['a text amount as empty text', { invoiceAmount: '12.00' }, '金额', ''],
    ['the number with its leading zeros', { invoiceNumber: '00123456' }, '发票号码', '00123456'],
    ['the date as stored', { invoiceDate: '2025-06-16' }, '开票日期', '2025-06-16'],
    ['a missing check code as empty text', { invoiceCheckCode: undefined }, '校验码', ''],
  ])('writes %s', (_name, fields, column, value) => {
    const [row] = buildExportRows([queueItem(fields)]);
    expect(Object.keys(row)).toEqual(HEADERS);
    expect(row[column]).toEqual(value);
    expect(row['备注']).toBe('');
  });

  it.each([
    [new Date(2026, 0, 3, 9, 5, 7), '岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx'],
    [new Date(2025, 11, 31, 23, 59, 59), '岫禾发票打印助手-数据导出-2025-12-31_235959.xlsx'],
    [new Date(2026, 9, 10, 0, 0, 0), '岫禾发票打印助手-数据导出-2026-10-10_000000.xlsx'],
  ])('names the file for %s', (date, name) => {
    expect(exportFileName(date)).toBe(name);
  });
});

describe('the workbook', () => {
  it('keeps codes and numbers as text, the amount as a number and blanks as empty text', async () => {
    const items = [
      queueItem({ name: 'a.pdf', invoiceType: '14', invoiceCode: '044001900111', invoiceNumber: '00123456', invoiceAmount: 1234.5, invoiceDate: '2025-06-16', invoiceCheckCode: '01234' }),
      queueItem({ name: 'b.png', invoiceType: '', invoiceCode: '', invoiceNumber: '', invoiceAmount: null, invoiceDate: '', invoiceCheckCode: '' }),
    ];
    const bytes = await workbookBytes(items);
    const { names, cells } = readSheetCells(bytes, '发票统计');
    expect(names).toEqual(['发票统计']);
    expect(['A1', 'B1', 'C1', 'D1', 'E1', 'F1', 'G1', 'H1'].map((ref) => cells[ref])).toEqual(HEADERS.map((h) => ['s', h]));
    expect(['A2', 'B2', 'C2', 'D2', 'E2', 'F2', 'G2', 'H2'].map((ref) => cells[ref])).toEqual([
      ['s', ''],
      ['s', 'a.pdf'],
      ['s', '增值税电子专用发票'],
      ['s', '044001900111'],
      ['s', '00123456'],
      ['n', '1234.5'],
      ['s', '2025-06-16'],
      ['s', '01234'],
    ]);
    expect(['A3', 'B3', 'C3', 'D3', 'E3', 'F3', 'G3', 'H3'].map((ref) => cells[ref])).toEqual([
      ['s', ''], ['s', 'b.png'], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''],
    ]);
    expect(Object.keys(cells)).toHaveLength(24);

    // A second reader agrees on values and kinds.
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(bytes);
    const sheet = book.getWorksheet('发票统计');
    const e2 = sheet.getCell('E2');
    const f2 = sheet.getCell('F2');
    const f3 = sheet.getCell('F3');
    expect([e2.type, e2.value]).toEqual([ExcelJS.ValueType.String, '00123456']);
    expect([f2.type, f2.value, f2.numFmt ?? 'General']).toEqual([ExcelJS.ValueType.Number, 1234.5, 'General']);
    expect([f3.type, f3.value]).toEqual([ExcelJS.ValueType.String, '']);
  });

  it('has a sheet without any cell for an empty list', async () => {
    const { names, cells } = readSheetCells(await workbookBytes([]), '发票统计');
    expect(names).toEqual(['发票统计']);
    expect(cells).toEqual({});
  });

  it('refuses values a spreadsheet cannot hold', async () => {
    const book = writer.newWorkbook();
    writer.appendSheet(book, writer.jsonToSheet([{ 金额: Number.NaN }]), '发票统计');
    await expect(writer.writeXlsx(book)).rejects.toThrow('表格单元格的数值无效');
    expect(() => writer.appendSheet(book, writer.jsonToSheet([]), '发票统计')).toThrow('工作表名称重复');
  });
});

describe('the export action', () => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 0, 3, 9, 5, 7));
  });
  afterEach(async () => {
    vi.useRealTimers();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  function notices() {
    return Array.from(document.querySelectorAll('.global-notice'), (n) => [n.className.replace('global-notice global-notice--', ''), n.textContent]);
  }

  async function exportedCells() {
    const [[name, content, kind]] = callsOf(page.bridge, 'SaveGeneratedFile');
    return { name, kind, ...readSheetCells(base64ToBytes(content), '发票统计') };
  }

  it('saves the visible list in queue order under the dedup tab', async () => {
    page = startPreviewPage();
    const { state, elements } = page.ctx;
    state.queueFilter = 'dedup';
    fillQueue(page.ctx, [
      queueItem({ name: 'first.pdf', invoiceNumber: '00000001' }),
      queueItem({ name: 'copy.pdf', invoiceNumber: '00000001' }),
      queueItem({ name: 'second.pdf', invoiceNumber: '00000002' }),
      queueItem({ name: 'unknown.pdf', recognitionStatus: 'unrecognized', invoiceNumber: '' }),
    ]);
    page.ctx.services.queue.renderToolbarState();
    elements.exportDataButton.click();
    await vi.waitFor(() => expect(callsOf(page.bridge, 'SaveGeneratedFile')).toHaveLength(1));
    const { name, kind, cells } = await exportedCells();
    expect(name).toBe('岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx');
    expect(kind).toBe('xlsx');
    expect([cells.B2, cells.E2, cells.B3, cells.E3, cells.B4]).toEqual([
      ['s', 'first.pdf'], ['s', '00000001'], ['s', 'second.pdf'], ['s', '00000002'], undefined,
    ]);
    await settle(10);
    expect(state.isExporting).toBe(false);
    expect(notices()).toEqual([]);
  });

  it('writes a sheet with no cells when the tab shows nothing', async () => {
    page = startPreviewPage();
    page.ctx.state.queueFilter = 'unrecognized';
    fillQueue(page.ctx, [queueItem()]);
    await page.ctx.services.export.exportInvoiceData();
    const { cells } = await exportedCells();
    expect(cells).toEqual({});
  });

  it('reads "导出中..." and disables all outputs while the export runs', async () => {
    page = startPreviewPage();
    const { state, elements } = page.ctx;
    const held = holdOperation(page.bridge, 'SaveGeneratedFile');
    fillQueue(page.ctx, [queueItem()]);
    const running = page.ctx.services.export.exportInvoiceData();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    expect([elements.exportDataButton.textContent.trim(), elements.exportDataButton.disabled, elements.downloadButton.disabled, elements.printButton.disabled])
      .toEqual(['导出中...', true, true, true]);
    // Another export or a print meanwhile does nothing.
    await page.ctx.services.export.exportInvoiceData();
    await page.ctx.services.preview.printPreview();
    expect(callsOf(page.bridge, 'SaveGeneratedFile')).toHaveLength(1);
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([]);
    held[0].resolve('/saved.xlsx');
    await running;
    expect(state.isExporting).toBe(false);
    expect(elements.exportDataButton.textContent.trim()).toBe('导出表格');
  });

  it.each([
    ['an empty queue', (ctx) => fillQueue(ctx, []), []],
    ['a running download', (ctx) => { fillQueue(ctx, [queueItem()]); ctx.state.isDownloading = true; }, []],
    ['a running print', (ctx) => { fillQueue(ctx, [queueItem()]); ctx.state.isPrinting = true; }, []],
    ['a batch still loading', (ctx) => { fillQueue(ctx, [queueItem()]); ctx.state.isUploading = true; }, [['warning', '文件还在处理中，请稍候再导出表格']]],
  ])('does not export with %s', async (_name, arrange, expected) => {
    page = startPreviewPage();
    const getXlsx = vi.spyOn(page.ctx.deps, 'getXlsx');
    arrange(page.ctx);
    await page.ctx.services.export.exportInvoiceData();
    expect(callsOf(page.bridge, 'SaveGeneratedFile')).toEqual([]);
    expect(getXlsx).not.toHaveBeenCalled();
    expect(notices()).toEqual(expected);
    expect(page.ctx.state.isExporting).toBe(false);
  });

  it.each([
    ['the backend cannot save', { failures: { SaveGeneratedFile: '保存文件失败: 磁盘已满' } }, '保存文件失败: 磁盘已满'],
    ['the writer cannot be loaded', { xlsx: () => Promise.reject(new Error('组件加载失败')) }, '组件加载失败'],
  ])('shows an error notice when %s', async (_name, options, text) => {
    page = startPreviewPage(options);
    fillQueue(page.ctx, [queueItem()]);
    await page.ctx.services.export.exportInvoiceData();
    expect(notices()).toEqual([['error', text]]);
    expect(page.ctx.state.isExporting).toBe(false);
    expect(page.ctx.elements.exportDataButton.disabled).toBe(false);
  });

  it('exports with Ctrl+E, and not while typing in the wish text box', async () => {
    page = startPreviewPage();
    fillQueue(page.ctx, [queueItem()]);
    const { elements } = page.ctx;
    elements.wishModal.hidden = false;
    elements.wishFeatureInput.focus();
    const typing = new KeyboardEvent('keydown', { key: 'e', ctrlKey: true, bubbles: true, cancelable: true });
    elements.wishFeatureInput.dispatchEvent(typing);
    expect(typing.defaultPrevented).toBe(true);
    await settle(10);
    expect(callsOf(page.bridge, 'SaveGeneratedFile')).toEqual([]);

    elements.wishFeatureInput.blur();
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'E', metaKey: true, bubbles: true, cancelable: true }));
    await vi.waitFor(() => expect(callsOf(page.bridge, 'SaveGeneratedFile')).toHaveLength(1));
  });
});
