import { describe, expect, it } from 'vitest';
import ExcelJS from 'exceljs';
import * as writer from '../../src/outputs/xlsx-writer.js';
import { queueItem } from '../support/preview-fixtures.js';
import { HEADERS, readSheetCells, workbookBytes } from '../support/xlsx-cells.js';

describe('the workbook', () => {
  it('keeps codes and numbers as text, the amount as a number and blanks as empty text', async () => {
    const items = [
      queueItem({ name: 'a.pdf', invoiceType: '14', invoiceKindName: '增值税普票', invoiceTypeName: '增值税电子专用发票', invoiceCode: '044001900111', invoiceNumber: '00123456', invoiceAmount: 1234.5, invoiceDate: '2025-06-16', invoiceCheckCode: '01234', printHistory: { lastPrinted: '2026-03-01', count: 1, history: [] } }),
      queueItem({ name: 'b.png', invoiceType: '', invoiceKindName: '', invoiceTypeName: '', invoiceCode: '', invoiceNumber: '', invoiceAmount: null, invoiceDate: '', invoiceCheckCode: '' }),
    ];
    const bytes = await workbookBytes(items);
    const { names, cells } = readSheetCells(bytes, '发票统计');
    expect(names).toEqual(['发票统计']);
    const columns = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'];
    const row = (n) => columns.map((column) => cells[`${column}${n}`]);
    expect(row(1)).toEqual(HEADERS.map((h) => ['s', h]));
    expect(row(2)).toEqual([
      ['s', ''],
      ['s', 'a.pdf'],
      ['s', '增值税普票'],
      ['s', '增值税电子专用发票'],
      ['s', '044001900111'],
      ['s', '00123456'],
      ['n', '1234.5'],
      ['s', '2025-06-16'],
      ['s', '01234'],
      ['s', '2026-03-01'],
    ]);
    expect(row(3)).toEqual([
      ['s', ''], ['s', 'b.png'], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''],
    ]);
    expect(Object.keys(cells)).toHaveLength(30);

    // A second reader agrees on values and kinds.
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(bytes);
    const sheet = book.getWorksheet('发票统计');
    const number = sheet.getCell('F2');
    const amount = sheet.getCell('G2');
    const noAmount = sheet.getCell('G3');
    expect([number.type, number.value]).toEqual([ExcelJS.ValueType.String, '00123456']);
    expect([amount.type, amount.value, amount.numFmt ?? 'General']).toEqual([ExcelJS.ValueType.Number, 1234.5, 'General']);
    expect([noAmount.type, noAmount.value]).toEqual([ExcelJS.ValueType.String, '']);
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

