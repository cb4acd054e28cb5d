import { describe, expect, it } from 'vitest';
import {
  createQueueItem,
  duplicateNumbers,
  queueKindOf,
  formatInvoiceAmount,
  isNumericInvoiceAmount,
  statusText,
} from '../../src/queue/queue-model.js';
import { invoiceTypeLabel, invoiceTypeName, isSpecialInvoiceType } from '../../src/page/invoice-types.js';

function item(fields) {
  return { ...createQueueItem(new File(['x'], fields.name ?? 'a.pdf')), ...fields };
}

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

describe('queue items', () => {
  it.each([
    ['application/pdf', 'pdf'],
    ['APPLICATION/PDF', 'pdf'],
    ['image/png', 'image'],
    ['image/jpeg', 'image'],
    ['application/ofd', ''],
    ['text/plain', ''],
    ['', ''],
    [undefined, ''],
  ])('take media type %s as kind "%s"', (type, kind) => {
    expect(queueKindOf(type)).toBe(kind);
  });

  it('start pending with the kind taken from the media type, whatever the name says', () => {
    const pdf = createQueueItem(new File(['x'], 'INVOICE.PDF', { type: 'application/pdf' }), 'backend-1');
    const ofdAsPdf = createQueueItem(new File(['%PDF'], '发票.ofd', { type: 'application/pdf' }));
    const image = createQueueItem(new File(['x'], 'scan.pdf', { type: 'image/jpeg' }));
    expect(pdf).toMatchObject({ kind: 'pdf', backendFileId: 'backend-1', name: 'INVOICE.PDF', previewStatus: 'pending', recognitionStatus: 'pending', invoiceAmount: null, pages: [] });
    expect(ofdAsPdf.kind).toBe('pdf');
    expect(image.kind).toBe('image');
    expect(image.backendFileId).toBe('');
    expect(pdf.localFileId).toMatch(/^[0-9a-f-]{36}$/);
    expect(pdf.localFileId).not.toBe(image.localFileId);
  });

  it('count duplicates by trimmed number, never the empty one', () => {
    const list = [{ invoiceNumber: 'A' }, { invoiceNumber: ' A ' }, { invoiceNumber: 'B' }, { invoiceNumber: '' }, { invoiceNumber: ' ' }];
    expect([...duplicateNumbers(list)]).toEqual(['A']);
  });
});

describe('status text', () => {
  const dup = new Set(['N1']);
  it.each([
    ['pending wins over a duplicate', { recognitionStatus: 'pending', invoiceNumber: 'N1' }, '处理中'],
    ['recognizing wins over everything', { recognitionStatus: 'recognizing', invoiceNumber: 'N1', previewStatus: 'failed' }, '处理中'],
    ['duplicate wins over a failed preview', { recognitionStatus: 'ready', invoiceNumber: 'N1', previewStatus: 'failed' }, '重复'],
    ['unrecognized wins over a failed preview', { recognitionStatus: 'unrecognized', previewStatus: 'failed' }, '未识别'],
    ['failed preview', { recognitionStatus: 'ready', invoiceNumber: 'N2', previewStatus: 'failed' }, '预览失败'],
    ['ready without amount is still normal', { recognitionStatus: 'ready', invoiceNumber: 'N2', previewStatus: 'ready' }, '正常'],
  ])('%s', (_, fields, text) => {
    expect(statusText(item(fields), dup)).toBe(text);
  });
});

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
