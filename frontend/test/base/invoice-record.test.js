import { describe, expect, it } from 'vitest';
import { formatInvoiceAmount, isNumericInvoiceAmount } from '../../src/base/invoice-record.js';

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
