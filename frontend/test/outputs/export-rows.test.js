import { describe, expect, it } from 'vitest';
import { buildExportRows, exportFileName } from '../../src/outputs/export-rows.js';
import { queueItem } from '../support/preview-fixtures.js';
import { HEADERS } from '../support/xlsx-cells.js';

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
    ['the day it was last printed', { printHistory: { lastPrinted: '2026-03-01', count: 2, history: [] } }, '上次打印', '2026-03-01'],
    ['never printed as empty text', { printHistory: null }, '上次打印', ''],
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

