import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  parseInvoiceText,
  readItemPages,
  readPdfPageInfo,
  recognizeItem,
  runLimited,
  runRecognitionPasses,
} from '../src/queue/recognition.js';
import { createQueueItem } from '../src/queue/queue-model.js';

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

describe('runLimited', () => {
  it('never has more than four in flight and claims in list order', async () => {
    const claimed = [];
    let inFlight = 0;
    let peak = 0;
    const resolvers = [];
    const work = runLimited(4, Array.from({ length: 10 }, (_, i) => i), (value) => {
      claimed.push(value);
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      return new Promise((resolve) => resolvers.push(() => { inFlight -= 1; resolve(); }));
    });
    await Promise.resolve();
    expect(claimed).toEqual([0, 1, 2, 3]);
    // Finish out of order: the next claims still follow the list.
    while (resolvers.length) {
      resolvers.splice(resolvers.length > 1 ? 1 : 0, 1)[0]();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await work;
    expect(claimed).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(peak).toBe(4);
  });

  it('starts no more workers than elements and ends on an empty list', async () => {
    const worker = vi.fn(async () => {});
    await runLimited(4, ['a', 'b'], worker);
    expect(worker.mock.calls.map(([value]) => value)).toEqual(['a', 'b']);
    await expect(runLimited(4, [], worker)).resolves.toBeUndefined();
  });
});

// A stand-in for pdf.js: documents are described by their bytes' first byte.
function fakeRenderer({ pages = [], texts = [], openError = null, pageErrors = new Set() } = {}) {
  const destroyed = [];
  const renderer = {
    openDocument: vi.fn(async () => {
      if (openError) throw new Error(openError);
      const doc = {
        numPages: pages.length,
        getPage: async (n) => {
          if (pageErrors.has(n)) throw new Error(`page ${n} broken`);
          return {
            getViewport: ({ scale }) => ({ width: pages[n - 1][0] * scale, height: pages[n - 1][1] * scale }),
            getTextContent: async () => ({ items: (texts[n - 1] ?? []).map((str) => ({ str })) }),
          };
        },
        destroy: () => destroyed.push(doc),
      };
      return doc;
    }),
  };
  return { deps: { getPdfRenderer: async () => renderer }, renderer, destroyed };
}

function pdfItem(name = 'a.pdf') {
  return createQueueItem(new File(['%PDF'], name, { type: 'application/pdf' }), `backend-${name}`);
}

describe('page information', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('gives one entry per page with its size, 0 x 0 for a page that fails, and releases the document', async () => {
    const { deps, destroyed } = fakeRenderer({ pages: [[595, 842], [842, 595], [300, 200]], pageErrors: new Set([2]) });
    const entries = await readPdfPageInfo(deps, new File(['x'], '三页.pdf'));
    expect(entries).toEqual([
      { fileName: '三页.pdf', pageNo: 1, width: 595, height: 842 },
      { fileName: '三页.pdf', pageNo: 2, width: 0, height: 0 },
      { fileName: '三页.pdf', pageNo: 3, width: 300, height: 200 },
    ]);
    expect(destroyed).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith('[读取页面尺寸失败] 三页.pdf 第 2 页', 'page 2 broken');
  });

  it('marks a PDF that cannot be opened as failed without pages', async () => {
    const { deps } = fakeRenderer({ openError: 'Invalid PDF structure.' });
    const item = pdfItem('坏.pdf');
    await readItemPages({ deps }, item);
    expect(item).toMatchObject({ previewStatus: 'failed', pages: [], previewError: 'Invalid PDF structure.' });
    expect(console.warn).toHaveBeenCalledWith('[读取页数失败] 坏.pdf', 'Invalid PDF structure.');
  });

  it.each([
    ['an 800 x 600 picture gets its natural size', { naturalWidth: 800, naturalHeight: 600 }, 800, 600],
    ['an undecodable image gets 0 x 0 and is still ready', null, 0, 0],
  ])('%s', async (_, decoded, width, height) => {
    // jsdom decodes no pictures: stand in for the engine's image element.
    vi.stubGlobal('Image', class {
      set src(_url) {
        setTimeout(() => (decoded ? (Object.assign(this, decoded), this.onload()) : this.onerror()), 0);
      }
    });
    URL.createObjectURL = () => 'blob:fake';
    URL.revokeObjectURL = () => {};
    const item = createQueueItem(new File(['x'], 'x.png', { type: 'image/png' }));
    await readItemPages({ deps: {} }, item);
    vi.unstubAllGlobals();
    expect(item.previewStatus).toBe('ready');
    expect(item.pages).toEqual([{ fileName: 'x.png', pageNo: 1, width, height }]);
  });
});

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

  it('falls back to the text layer of a PDF and keeps the QR failure', async () => {
    const renderer = fakeRenderer({ pages: [[1, 1], [1, 1]], texts: [[NUMBER, '2025年6月5日'], ['（小写）', '¥1,234.56', NUMBER]] });
    const ctx = context({ meta: { error: '未从 PDF 图片中识别到二维码: not found', invoiceAmount: 0 }, renderer });
    const item = pdfItem('文本.pdf');
    ctx.state.files.push(item);
    await recognizeItem(ctx, item);
    expect(item).toMatchObject({
      recognitionStatus: 'ready',
      invoiceType: '',
      invoiceNumber: NUMBER,
      invoiceDate: '2025-06-05',
      invoiceAmount: 1234.56,
      recognitionError: '未从 PDF 图片中识别到二维码: not found',
      qrRawText: '',
    });
    expect(renderer.destroyed).toHaveLength(1);
    expect(logs.map(([level, prefix]) => [level, prefix])).toEqual([
      ['warn', '[二维码识别失败] 文本.pdf'],
      ['info', '[文本层兜底] 文本.pdf'],
    ]);
  });

  it('a PDF whose fallback cannot open ends unrecognized with emptied fields', async () => {
    const renderer = fakeRenderer({ openError: 'Invalid PDF structure.' });
    const ctx = context({ callError: '调用失败', renderer });
    const item = { ...pdfItem('坏.pdf'), invoiceNumber: 'stale', invoiceAmount: 5 };
    await recognizeItem(ctx, item);
    expect(item).toMatchObject({ recognitionStatus: 'unrecognized', invoiceNumber: '', invoiceAmount: null, recognitionError: '调用失败' });
    expect(logs.map(([level, prefix]) => prefix)).toEqual(['[二维码识别失败] 坏.pdf', '[文本层兜底失败] 坏.pdf']);
  });

  it('an image without a QR code gets no fallback', async () => {
    const renderer = fakeRenderer();
    const ctx = context({ meta: { error: '文件缓存已过期，请重新导入' }, renderer });
    const item = createQueueItem(new File(['x'], 'page_1.png'));
    await recognizeItem(ctx, item);
    expect(item.recognitionStatus).toBe('unrecognized');
    expect(renderer.renderer.openDocument).not.toHaveBeenCalled();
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
    const queue = { scheduleQueueRender: vi.fn(), renderUploadState: vi.fn() };
    const items = Array.from({ length: 10 }, (_, i) => pdfItem(`${i}.pdf`));
    const ctx = {
      state: { files: items, isRecognizing: false },
      deps,
      services: { queue },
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
    await runRecognitionPasses(ctx, items);
    expect(peak).toBe(4);
    expect(asked).toEqual(items.map((item) => item.backendFileId));
    expect(items.every((item) => item.recognitionStatus === 'ready' && item.previewStatus === 'ready' && item.pages.length === 1)).toBe(true);
    expect(queue.renderUploadState).toHaveBeenCalledTimes(10);
    expect(queue.scheduleQueueRender).toHaveBeenCalledTimes(20);
    expect(ctx.state.isRecognizing).toBe(false);
  });
});
