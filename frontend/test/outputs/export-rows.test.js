import { describe, expect, it } from 'vitest';
import { buildExportRows, exportFileName, withTotalRow } from '../../src/outputs/export-rows.js';
import { queueItem } from '../support/preview-fixtures.js';
import { HEADERS } from '../support/xlsx-cells.js';

describe('export rows', () => {
  it.each([
    ['the type as the backend named it', { invoiceType: '32', invoiceTypeName: '电子发票(普通发票)' }, '发票类型', '电子发票(普通发票)'],
    ['an unnamed type as empty text, never its code', { invoiceType: '08', invoiceTypeName: '' }, '发票类型', ''],
    ['the kind as the backend named it', { invoiceKind: 'toll', invoiceKindName: '通行费' }, '种类', '通行费'],
    ['an item without a kind as empty text', { invoiceKind: undefined, invoiceKindName: undefined }, '种类', ''],
    ['the expense category as the backend named it', { expenseCategory: '住宿' }, '类别', '住宿'],
    ['an item without a category as empty text', { expenseCategory: undefined }, '类别', ''],
    ['the amount as a number', { invoiceAmount: 1234.5, amountExclTax: 1234.5 }, '金额', 1234.5],
    ['an unknown amount as empty text', { invoiceAmount: null }, '金额', ''],
    ['a text amount as empty text', { invoiceAmount: '12.00' }, '金额', ''],
    ['the number with its leading zeros', { invoiceNumber: '00123456' }, '发票号码', '00123456'],
    ['the date as stored', { invoiceDate: '2025-06-16' }, '开票日期', '2025-06-16'],
    ['a missing check code as empty text', { invoiceCheckCode: undefined }, '校验码', ''],
    ['the day it was last printed', { printHistory: { lastPrinted: '2026-03-01', count: 2, history: [] } }, '上次打印', '2026-03-01'],
    ['never printed as empty text', { printHistory: null }, '上次打印', ''],
    ['the signature verdict by its label', { signature: { status: 'modified', signer: '某某' } }, '签名', '签名后被修改'],
    ['a valid signature', { signature: { status: 'valid' } }, '签名', '签名有效'],
    ['an unchecked file (an image) as empty text', { signature: null }, '签名', ''],
  ])('writes %s', (_name, fields, column, value) => {
    const [row] = buildExportRows([queueItem(fields)]);
    expect(Object.keys(row)).toEqual(HEADERS);
    expect(row[column]).toEqual(value);
    expect(row['备注']).toBe('');
  });

  it('adds the trip columns when a ticket is among the items, empty on the other rows', () => {
    const ticket = queueItem({
      invoiceKind: 'railway', invoiceKindName: '火车票', passenger: '张三', tripNumber: 'G1234',
      departure: '北京南', arrival: '上海虹桥', travelDate: '2025-06-18',
    });
    const plain = queueItem();
    const trip = ['乘车人/旅客', '车次/航班', '出发', '到达', '乘车日期'];
    const rows = buildExportRows([plain, ticket]);
    for (const row of rows) expect(Object.keys(row)).toEqual([...HEADERS.slice(0, -1), ...trip, '上次打印']);
    expect(rows.map((row) => trip.map((column) => row[column]))).toEqual([
      ['', '', '', '', ''],
      ['张三', 'G1234', '北京南', '上海虹桥', '2025-06-18'],
    ]);
    expect(rows.map((row) => row['种类'])).toEqual(['增值税普票', '火车票']);
    expect(Object.keys(buildExportRows([plain])[0])).toEqual(HEADERS);
  });

  it.each([
    ['an old-style invoice: the QR amount is 金额', { invoiceKind: 'vat-normal', invoiceAmount: 100, amountExclTax: 100 }, [100, '', '']],
    ['a 数电 invoice: the QR amount is 价税合计', { invoiceKind: 'digital-normal', invoiceAmount: 113, totalAmount: 113 }, ['', '', 113]],
    ['the printed amounts over the QR amount', { invoiceKind: 'vat-special', invoiceAmount: 100, amountExclTax: 100, taxAmount: 13, totalAmount: 113 }, [100, 13, 113]],
    ['amounts that do not add up as printed', { invoiceKind: 'digital-normal', amountExclTax: 100, taxAmount: 6, totalAmount: 107, amountMismatch: true }, [100, 6, 107]],
    ['an unrecognised item without amounts', { invoiceKind: '', invoiceAmount: null }, ['', '', '']],
  ])('writes the amounts of %s', (_name, fields, amounts) => {
    const [row] = buildExportRows([queueItem(fields)]);
    expect([row['金额'], row['税额'], row['价税合计']]).toEqual(amounts);
  });

  it('writes the parties and the first item as text', () => {
    const [row] = buildExportRows([queueItem({
      sellerName: '杭州庚辛网络科技有限公司', sellerTaxId: '91330100MA2H0WXYZ1', buyerName: '上海戊己贸易有限公司',
      buyerTaxId: '000123456789012345', itemName: '*信息技术服务*技术服务费',
    })]);
    expect([row['销售方'], row['销售方税号'], row['购买方'], row['购买方税号'], row['项目']]).toEqual([
      '杭州庚辛网络科技有限公司', '91330100MA2H0WXYZ1', '上海戊己贸易有限公司', '000123456789012345', '*信息技术服务*技术服务费',
    ]);
  });

  it('adds a total row that sums each amount column to the cent', () => {
    const rows = withTotalRow(buildExportRows([
      queueItem({ invoiceKind: 'digital-normal', amountExclTax: 0.1, taxAmount: 0.2, totalAmount: 0.3 }),
      queueItem({ invoiceKind: 'digital-normal', amountExclTax: 0.2, taxAmount: null, totalAmount: 0.2 }),
    ]));
    expect(rows).toHaveLength(3);
    const total = rows[2];
    expect(Object.keys(total)).toEqual(HEADERS);
    expect([total['备注'], total['金额'], total['税额'], total['价税合计'], total['发票号码']]).toEqual(['合计', 0.3, 0.2, 0.5, '']);
    expect(withTotalRow([])).toEqual([]);
  });

  it.each([
    [new Date(2026, 0, 3, 9, 5, 7), '岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx'],
    [new Date(2025, 11, 31, 23, 59, 59), '岫禾发票打印助手-数据导出-2025-12-31_235959.xlsx'],
    [new Date(2026, 9, 10, 0, 0, 0), '岫禾发票打印助手-数据导出-2026-10-10_000000.xlsx'],
  ])('names the file for %s', (date, name) => {
    expect(exportFileName(date)).toBe(name);
  });
});

