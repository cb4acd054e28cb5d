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

