import { describe, expect, it } from 'vitest';
import {
  createQueueItem,
  duplicateNumbers,
  queueKindOf,
  statusText,
} from '../../src/queue/queue-model.js';

function item(fields) {
  return { ...createQueueItem(new File(['x'], fields.name ?? 'a.pdf')), ...fields };
}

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
