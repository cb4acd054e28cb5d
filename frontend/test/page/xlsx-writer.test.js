import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { strFromU8, unzipSync } from 'fflate';
import ExcelJS from 'exceljs';
import { buildExportRows, exportFileName } from '../../src/export/rows.js';
import * as writer from '../../src/page/xlsx-writer.js';
import { base64ToBytes } from '../../src/page/utils.js';
import { callsOf, fillQueue, holdOperation, queueItem, startPreviewPage } from '../support/preview-fixtures.js';
import { settle } from '../support/page-dom.js';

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

