import { describe, expect, it } from 'vitest';
import ExcelJS from 'exceljs';
import * as writer from '../../src/outputs/xlsx-writer.js';
import { queueItem } from '../support/preview-fixtures.js';
import { HEADERS, readSheetCells, workbookBytes } from '../support/xlsx-cells.js';
import { buildExportRows, withTotalRow } from '../../src/outputs/export-rows.js';

describe('the workbook', () => {
  it('keeps codes and numbers as text, the amount as a number and blanks as empty text', async () => {
    const items = [
      queueItem({ name: 'a.pdf', invoiceType: '14', invoiceKindName: '增值税普票', expenseCategory: '交通', invoiceTypeName: '增值税电子专用发票', invoiceCode: '044001900111', invoiceNumber: '00123456', invoiceAmount: 1234.5, amountExclTax: 1234.5, invoiceDate: '2025-06-16', invoiceCheckCode: '01234', printHistory: { lastPrinted: '2026-03-01', count: 1, history: [] }, signature: { status: 'valid' } }),
      queueItem({ name: 'b.png', invoiceType: '', invoiceKindName: '', invoiceTypeName: '', invoiceCode: '', invoiceNumber: '', invoiceAmount: null, invoiceDate: '', invoiceCheckCode: '' }),
    ];
    const bytes = await workbookBytes(items);
    const { names, cells } = readSheetCells(bytes, '发票统计');
    expect(names).toEqual(['发票统计']);
    const columns = HEADERS.map((_h, i) => String.fromCharCode(65 + i));
    const row = (n) => columns.map((column) => cells[`${column}${n}`]);
    expect(row(1)).toEqual(HEADERS.map((h) => ['s', h]));
    expect(row(2)).toEqual([
      ['s', ''],
      ['s', 'a.pdf'],
      ['s', '增值税普票'],
      ['s', '交通'],
      ['s', '增值税电子专用发票'],
      ['s', '044001900111'],
      ['s', '00123456'],
      ['s', '2025-06-16'],
      ['n', '1234.5'],
      ['s', ''],
      ['s', ''],
      ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''],
      ['s', '01234'],
      ['s', '签名有效'],
      ['s', '2026-03-01'],
    ]);
    expect(row(3)).toEqual(HEADERS.map((h) => ['s', h === '文件名' ? 'b.png' : '']));
    expect(Object.keys(cells)).toHaveLength(3 * HEADERS.length);

    // A second reader agrees on values and kinds.
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(bytes);
    const sheet = book.getWorksheet('发票统计');
    const number = sheet.getCell('G2');
    const amount = sheet.getCell('I2');
    const noAmount = sheet.getCell('I3');
    expect([number.type, number.value]).toEqual([ExcelJS.ValueType.String, '00123456']);
    expect([amount.type, amount.value, amount.numFmt ?? 'General']).toEqual([ExcelJS.ValueType.Number, 1234.5, 'General']);
    expect([noAmount.type, noAmount.value]).toEqual([ExcelJS.ValueType.String, '']);
  });

  it('keeps tax ids text and the total row numbers', async () => {
    const items = [
      queueItem({ invoiceKind: 'digital-special', amountExclTax: 1164.68, taxAmount: 69.88, totalAmount: 1234.56, sellerTaxId: '91330100MA2H0WXYZ1', buyerTaxId: '000123456789012345' }),
      queueItem({ invoiceKind: 'digital-normal', amountExclTax: 0.1, taxAmount: 0.2, totalAmount: 0.3 }),
    ];
    const book = writer.newWorkbook();
    writer.appendSheet(book, writer.jsonToSheet(withTotalRow(buildExportRows(items))), '发票统计');
    const { cells } = readSheetCells(await writer.writeXlsx(book), '发票统计');
    const at = (header, n) => cells[`${String.fromCharCode(65 + HEADERS.indexOf(header))}${n}`];
    expect([at('销售方税号', 2), at('购买方税号', 2)]).toEqual([['s', '91330100MA2H0WXYZ1'], ['s', '000123456789012345']]);
    expect([at('备注', 4), at('金额', 4), at('税额', 4), at('价税合计', 4), at('发票号码', 4)]).toEqual([
      ['s', '合计'], ['n', '1164.78'], ['n', '70.08'], ['n', '1234.86'], ['s', ''],
    ]);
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

