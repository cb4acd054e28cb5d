import { describe, expect, it } from 'vitest';
import ExcelJS from 'exceljs';
import * as writer from '../../src/outputs/xlsx-writer.js';
import { queueItem } from '../support/preview-fixtures.js';
import { HEADERS, readSheetCells, workbookBytes } from '../support/xlsx-cells.js';

describe('the workbook', () => {
  it('keeps codes and numbers as text, the amount as a number and blanks as empty text', async () => {
    const items = [
      queueItem({ name: 'a.pdf', invoiceType: '14', invoiceCode: '044001900111', invoiceNumber: '00123456', invoiceAmount: 1234.5, invoiceDate: '2025-06-16', invoiceCheckCode: '01234', printHistory: { lastPrinted: '2026-03-01', count: 1, history: [] } }),
      queueItem({ name: 'b.png', invoiceType: '', invoiceCode: '', invoiceNumber: '', invoiceAmount: null, invoiceDate: '', invoiceCheckCode: '' }),
    ];
    const bytes = await workbookBytes(items);
    const { names, cells } = readSheetCells(bytes, '发票统计');
    expect(names).toEqual(['发票统计']);
    expect(['A1', 'B1', 'C1', 'D1', 'E1', 'F1', 'G1', 'H1', 'I1'].map((ref) => cells[ref])).toEqual(HEADERS.map((h) => ['s', h]));
    expect(['A2', 'B2', 'C2', 'D2', 'E2', 'F2', 'G2', 'H2', 'I2'].map((ref) => cells[ref])).toEqual([
      ['s', ''],
      ['s', 'a.pdf'],
      ['s', '增值税电子专用发票'],
      ['s', '044001900111'],
      ['s', '00123456'],
      ['n', '1234.5'],
      ['s', '2025-06-16'],
      ['s', '01234'],
      ['s', '2026-03-01'],
    ]);
    expect(['A3', 'B3', 'C3', 'D3', 'E3', 'F3', 'G3', 'H3', 'I3'].map((ref) => cells[ref])).toEqual([
      ['s', ''], ['s', 'b.png'], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''], ['s', ''],
    ]);
    expect(Object.keys(cells)).toHaveLength(27);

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

