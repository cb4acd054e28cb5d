import { describe, expect, it } from 'vitest';
import { parseInvoiceText } from '../../src/queue/invoice-text.js';

const NUMBER = '25442000000127444519';
const OTHER = '25442000000127444520';

describe('parseInvoiceText', () => {
  it('reads the number, the date and the amount', () => {
    const text = `发票号码：${NUMBER}\n开票日期：2025年6月5日\n价税合计（大写）壹仟贰佰\n（小写）\n¥1,234.56\n号码 ${NUMBER}`;
    expect(parseInvoiceText(text)).toEqual({ invoiceNumber: NUMBER, invoiceDate: '2025-06-05', invoiceAmount: 1234.56 });
  });

  it.each([
    ['two different numbers leave it empty', `${NUMBER} ${OTHER}`, ''],
    ['twenty-one digits match nothing', `${NUMBER}1`, ''],
    ['nineteen digits match nothing', NUMBER.slice(1), ''],
    ['letters around the run are fine', `No.${NUMBER}X`, NUMBER],
    ['the same number twice counts once', `${NUMBER}\n${NUMBER}`, NUMBER],
  ])('number: %s', (_, text, number) => {
    expect(parseInvoiceText(text).invoiceNumber).toBe(number);
  });

  it.each([
    ['month 13 and day 32 are dropped', '2025年13月01日 2025年6月32日 2025年06月05日', '2025-06-05'],
    ['only invalid dates give nothing', '2025年13月01日 2025年0月10日', ''],
    ['the same date twice counts once', '2025年6月5日 2025年06月05日', '2025-06-05'],
    ['two different dates give nothing', '2025年6月5日 2025年6月6日', ''],
    ['ideographic, no-break spaces and line feeds between the parts', '2025\u3000年\u00a06 月\n5\u2002日', '2025-06-05'],
  ])('date: %s', (_, text, date) => {
    expect(parseInvoiceText(text).invoiceDate).toBe(date);
  });

  it.each([
    ['only the first match counts', '（小写）¥12.30 （小写）¥99.00', 12.3],
    ['a minus sign is skipped like any other non-digit', '（小写）-¥50.00', 50],
    ['commas are removed', '（小写）：¥ 1,234,567.89', 1234567.89],
    ['one decimal is not an amount', '（小写）¥12.3', null],
    ['half-width brackets do not count', '(小写)¥12.30', null],
    ['no marker, no amount', '¥12.30', null],
  ])('amount: %s', (_, text, amount) => {
    expect(parseInvoiceText(text).invoiceAmount).toBe(amount);
  });

  it('finds nothing in empty text', () => {
    expect(parseInvoiceText('')).toEqual({ invoiceNumber: '', invoiceDate: '', invoiceAmount: null });
  });
});

