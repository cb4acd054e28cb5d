import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { recognizeItem, runRecognitionPasses } from '../../src/queue/recognition.js';
import { createQueueItem } from '../../src/queue/queue-model.js';
import { fakeRenderer, pdfItem } from '../support/pdf-renderer.js';

const NUMBER = '25442000000127444519';

describe('recognizeItem', () => {
  let logs;
  beforeEach(() => {
    logs = [];
    for (const level of ['warn', 'info']) vi.spyOn(console, level).mockImplementation((...args) => logs.push([level, ...args]));
  });
  afterEach(() => vi.restoreAllMocks());

  function context({ meta, callError, renderer = fakeRenderer() } = {}) {
    const apis = {
      ParseInvoiceMeta: vi.fn(async () => {
        if (callError) throw new Error(callError);
        return meta;
      }),
    };
    return { state: { files: [], isRecognizing: false }, apis, deps: renderer.deps };
  }

  it('copies the QR fields and treats an amount of 0 as unknown', async () => {
    const ctx = context({ meta: { invoiceType: '01', invoiceCode: '', invoiceNumber: '123', invoiceDate: '2025-06-16', invoiceAmount: 0, invoiceCheckCode: 'CC', qrRawText: '01,01,,123,0,20250616,CC' } });
    const item = pdfItem();
    ctx.state.files.push(item);
    await recognizeItem(ctx, item);
    expect(ctx.apis.ParseInvoiceMeta).toHaveBeenCalledWith('backend-a.pdf');
    expect(item).toMatchObject({ recognitionStatus: 'ready', invoiceType: '01', invoiceNumber: '123', invoiceAmount: null, qrRawText: '01,01,,123,0,20250616,CC', recognitionError: '' });
    expect(ctx.state.isRecognizing).toBe(false);
  });

  it('takes a record read from the text layer as recognised and keeps why the QR code failed', async () => {
    const renderer = fakeRenderer({ pages: [[1, 1]], texts: [['（小写）', '¥9.99']] });
    const ctx = context({
      meta: { invoiceType: '32', invoiceCode: '', invoiceNumber: NUMBER, invoiceDate: '2025-06-05', invoiceAmount: 1234.56, invoiceCheckCode: '', qrRawText: '', source: 'text', qrError: 'PDF 中未找到嵌入图片' },
      renderer,
    });
    const item = pdfItem('文本.pdf');
    ctx.state.files.push(item);
    await recognizeItem(ctx, item);
    expect(item).toMatchObject({
      recognitionStatus: 'ready',
      invoiceType: '32',
      invoiceNumber: NUMBER,
      invoiceDate: '2025-06-05',
      invoiceAmount: 1234.56,
      recognitionError: 'PDF 中未找到嵌入图片',
      qrRawText: '',
    });
    // The backend read the text; the page never opens the PDF for it.
    expect(renderer.renderer.openDocument).not.toHaveBeenCalled();
    expect(logs.map(([level, prefix]) => [level, prefix])).toEqual([['info', '[文本层兜底] 文本.pdf']]);
  });

  it.each([
    ['a failed call', { callError: '调用失败' }, '调用失败'],
    ['a record with an error', { meta: { error: 'PDF 中未找到嵌入图片', invoiceAmount: 0 } }, 'PDF 中未找到嵌入图片'],
  ])('%s ends a PDF unrecognized with emptied fields and no text search of its own', async (_, answer, message) => {
    const renderer = fakeRenderer({ pages: [[1, 1]], texts: [['发票号码：' + NUMBER, '（小写）¥1.00']] });
    const ctx = context({ ...answer, renderer });
    const item = { ...pdfItem('坏.pdf'), invoiceNumber: 'stale', invoiceAmount: 5 };
    await recognizeItem(ctx, item);
    expect(item).toMatchObject({ recognitionStatus: 'unrecognized', invoiceNumber: '', invoiceAmount: null, recognitionError: message });
    expect(renderer.renderer.openDocument).not.toHaveBeenCalled();
    expect(logs.map(([, prefix]) => prefix)).toEqual(['[二维码识别失败] 坏.pdf']);
  });

  it('an image without a QR code ends unrecognized', async () => {
    const ctx = context({ meta: { error: '文件缓存已过期，请重新导入' } });
    const item = createQueueItem(new File(['x'], 'page_1.png'));
    await recognizeItem(ctx, item);
    expect(item.recognitionStatus).toBe('unrecognized');
    expect(item.recognitionError).toBe('文件缓存已过期，请重新导入');
  });

  it('keeps isRecognizing while another item is still being read', async () => {
    const ctx = context({ meta: { invoiceNumber: '1' } });
    const other = { ...pdfItem('b.pdf'), recognitionStatus: 'recognizing' };
    const item = pdfItem();
    ctx.state.files.push(item, other);
    await recognizeItem(ctx, item);
    expect(ctx.state.isRecognizing).toBe(true);
  });
});

describe('runRecognitionPasses', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('keeps four backend recognitions in flight at most, claims in queue order and finishes both passes', async () => {
    let inFlight = 0;
    let peak = 0;
    const asked = [];
    const { deps } = fakeRenderer({ pages: [[595, 842]] });
    const onPages = vi.fn();
    const onRecognized = vi.fn();
    const items = Array.from({ length: 10 }, (_, i) => pdfItem(`${i}.pdf`));
    const ctx = {
      state: { files: items, isRecognizing: false },
      deps,
      apis: {
        ParseInvoiceMeta: async (id) => {
          asked.push(id);
          inFlight += 1;
          peak = Math.max(peak, inFlight);
          await new Promise((resolve) => setTimeout(resolve, 1 + (asked.length % 3)));
          inFlight -= 1;
          return { invoiceNumber: id, invoiceDate: '2025-01-01', invoiceAmount: 1 };
        },
      },
    };
    await runRecognitionPasses(ctx, items, { onPages, onRecognized });
    expect(peak).toBe(4);
    expect(asked).toEqual(items.map((item) => item.backendFileId));
    expect(items.every((item) => item.recognitionStatus === 'ready' && item.previewStatus === 'ready' && item.pages.length === 1)).toBe(true);
    expect(onRecognized.mock.calls.map(([item]) => item.name).sort()).toEqual(items.map((item) => item.name).sort());
    expect(onPages).toHaveBeenCalledTimes(10);
    expect(ctx.state.isRecognizing).toBe(false);
  });
});
