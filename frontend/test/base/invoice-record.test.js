import { describe, expect, it } from 'vitest';
import { classLabel, formatInvoiceAmount, isNumericInvoiceAmount, isSpecialClass, itemAmount } from '../../src/base/invoice-record.js';

describe('amounts', () => {
  it.each([
    [1234.5, '1,234.50'],
    [0.01, '0.01'],
    [0, '0.00'],
    [1234567.891, '1,234,567.89'],
    [-1234.5, '-1,234.50'],
    // 1.005 is stored as 1.00499999999999989...; the exact value decides, not the written one.
    [1.005, '1.00'],
    [0.125, '0.13'],
    [999.995, '1,000.00'],
  ])('formatInvoiceAmount(%s) is %s', (value, text) => {
    expect(formatInvoiceAmount(value)).toBe(text);
  });

  it.each([[null], [undefined], ['12.50'], [Number.NaN], [Infinity]])('%s is not a numeric amount and formats empty', (value) => {
    expect(isNumericInvoiceAmount(value)).toBe(false);
    expect(formatInvoiceAmount(value)).toBe('');
  });

  it('accepts finite numbers', () => {
    expect(isNumericInvoiceAmount(100)).toBe(true);
    expect(isNumericInvoiceAmount(-0.5)).toBe(true);
  });
});

describe('what a record makes of an item', () => {
  // Records as the backend sends them, reduced to the fields that decide.
  it.each([
    ['a VAT special invoice', { invoiceKind: 'vat-special', invoiceKindName: '增值税专票', invoiceClass: '专票', invoiceAmount: 100, totalAmount: 113 }, '专票', true, 113],
    ['a 数电 normal invoice', { invoiceKind: 'digital-normal', invoiceKindName: '数电普票', invoiceClass: '普票', invoiceAmount: 50 }, '普票', false, 50],
    ['a train ticket', { invoiceKind: 'railway', invoiceKindName: '火车票', invoiceClass: '普票', invoiceAmount: 553, totalAmount: 553 }, '火车票', false, 553],
    ['a flight ticket, special for the totals', { invoiceKind: 'air', invoiceKindName: '机票', invoiceClass: '专票', totalAmount: 1280.5 }, '机票', true, 1280.5],
    ['a toll invoice', { invoiceKind: 'toll', invoiceKindName: '通行费', invoiceClass: '普票', invoiceAmount: 35 }, '通行费', false, 35],
    ['a kind the page has not heard of', { invoiceKind: 'ship', invoiceKindName: '船票', invoiceClass: '普票', invoiceAmount: 80 }, '船票', false, 80],
    ['a kind without its name', { invoiceKind: 'toll', invoiceKindName: '', invoiceClass: '普票', invoiceAmount: 35 }, '普票', false, 35],
    ['a record of an older backend, with its code only', { invoiceType: '01', invoiceAmount: 10 }, '--', false, 10],
    ['an unrecognised file', { invoiceKind: '', invoiceClass: '', invoiceAmount: null }, '--', false, null],
    ['a class the page does not know', { invoiceClass: '专用', invoiceAmount: 10 }, '--', false, 10],
    ['a total that is not a number', { invoiceClass: '普票', invoiceAmount: 10, totalAmount: '11' }, '普票', false, 10],
    ['a zero total, which is known', { invoiceClass: '普票', invoiceAmount: 10, totalAmount: 0 }, '普票', false, 0],
  ])('%s', (_name, record, label, special, amount) => {
    expect([classLabel(record), isSpecialClass(record), itemAmount(record)]).toEqual([label, special, amount]);
  });
});
