import { describe, expect, it } from 'vitest';
import { invoiceTypeLabel, invoiceTypeName, isSpecialInvoiceType } from '../../src/base/invoice-types.js';

describe('invoice types', () => {
  it.each([
    ['04', '增值税普通发票', false],
    ['32', '电子发票(普通发票)', false],
    ['01', '增值税专用发票', true],
    ['03', '03', true],
    ['08', '08', true],
    ['31', '电子发票(增值税专用发票)', true],
    ['14', '增值税电子专用发票', false],
    ['99', '99', false],
    ['02', '02', false],
    ['', '', false],
  ])('code %j: name %j, special %s', (code, name, special) => {
    expect(invoiceTypeName(code)).toBe(name);
    expect(isSpecialInvoiceType(code)).toBe(special);
    expect(invoiceTypeLabel(code)).toBe(special ? '专票' : '普票');
  });

  it('trims for the class but not for the name', () => {
    expect(isSpecialInvoiceType(' 01 ')).toBe(true);
    expect(invoiceTypeName(' 01 ')).toBe(' 01 ');
    expect(invoiceTypeName(undefined)).toBe('');
  });
});
