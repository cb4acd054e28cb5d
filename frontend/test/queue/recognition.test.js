import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FIRST_SLICE, SLICE, SLICES_IN_FLIGHT, recognizeItem, runRecognitionPasses } from '../../src/queue/recognition.js';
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
      readInvoiceFile: vi.fn(async (id) => new TextEncoder().encode(`%PDF ${id}`)),
    };
    return { state: { queueItems: [], isRecognizing: false }, apis, deps: renderer.deps };
  }

  it('copies the QR fields and treats an amount of 0 as unknown', async () => {
    const ctx = context({ meta: { invoiceType: '01', invoiceCode: '', invoiceNumber: '123', invoiceDate: '2025-06-16', invoiceAmount: 0, invoiceCheckCode: 'CC', qrRawText: '01,01,,123,0,20250616,CC' } });
    const item = pdfItem();
    ctx.state.queueItems.push(item);
    await recognizeItem(ctx, item);
    expect(ctx.apis.ParseInvoiceMeta).toHaveBeenCalledWith('backend-a.pdf');
    expect(item).toMatchObject({ recognitionStatus: 'ready', invoiceType: '01', invoiceNumber: '123', invoiceAmount: null, qrRawText: '01,01,,123,0,20250616,CC', recognitionError: '' });
    expect(ctx.state.isRecognizing).toBe(false);
  });

  it('takes the kind, names, class, amounts and trip of a record, and a later failure clears them', async () => {
    const ticket = {
      invoiceType: '51', invoiceKind: 'railway', invoiceKindName: '火车票', invoiceTypeName: '电子发票(铁路电子客票)', invoiceClass: '普票',
      expenseCategory: '交通', invoiceNumber: NUMBER, invoiceDate: '2025-06-05', invoiceAmount: 0, amountExclTax: 507.34, taxAmount: 45.66, totalAmount: 553,
      passenger: '张三', tripNumber: 'G1234', travelDate: '2025-06-18', departure: '北京南', arrival: '上海虹桥', refund: true,
    };
    const ctx = context({ meta: ticket });
    const item = pdfItem('车票.pdf');
    ctx.state.queueItems.push(item);
    await recognizeItem(ctx, item);
    const { invoiceAmount, ...copied } = ticket;
    expect(item).toMatchObject({ ...copied, invoiceAmount: null, recognitionStatus: 'ready' });

    // A record without them (an older backend) leaves nothing of the last one behind.
    ctx.apis.ParseInvoiceMeta.mockResolvedValueOnce({ invoiceType: '01', invoiceNumber: '9', invoiceDate: '2025-01-01', invoiceAmount: 5 });
    await recognizeItem(ctx, item);
    expect(item).toMatchObject({ invoiceKind: '', invoiceClass: '', expenseCategory: '', totalAmount: null, passenger: '', refund: false, invoiceAmount: 5 });

    await recognizeItem({ ...ctx, apis: { ...ctx.apis, ParseInvoiceMeta: async () => ticket } }, item);
    ctx.apis.ParseInvoiceMeta.mockRejectedValueOnce(new Error('识别进程退出'));
    await recognizeItem(ctx, item);
    expect(item).toMatchObject({
      recognitionStatus: 'unrecognized', invoiceKind: '', invoiceKindName: '', invoiceTypeName: '', invoiceClass: '',
      amountExclTax: null, taxAmount: null, totalAmount: null, tripNumber: '', refund: false,
    });
  });

  it('takes the signature verdicts and mismatches, keeps a verdict of a failed reading and forgets both on a failed call', async () => {
    const signed = {
      invoiceType: '32', invoiceNumber: NUMBER, invoiceDate: '2025-06-05', invoiceAmount: 113,
      signature: { status: 'modified', signer: '某某公司', covers: '整个文件（第1次保存）' },
      signatures: [{ status: 'valid' }, { status: 'modified', signer: '某某公司' }, { status: 'bogus' }],
      mismatches: [{ field: 'invoiceDate', values: { qr: '2025-06-05', text: '2025-06-06' } }],
    };
    const ctx = context({ meta: signed });
    const item = pdfItem();
    ctx.state.queueItems.push(item);
    await recognizeItem(ctx, item);
    expect(item.signature).toMatchObject({ status: 'modified', signer: '某某公司', covers: '整个文件（第1次保存）' });
    expect(item.signatures.map((check) => check.status)).toEqual(['valid', 'modified']);
    expect(item.mismatches).toEqual([{ field: 'invoiceDate', values: [['qr', '2025-06-05'], ['text', '2025-06-06']] }]);

    ctx.apis.ParseInvoiceMeta.mockResolvedValueOnce({ error: '未从 PDF 图片中识别到二维码', signature: { status: 'invalid' } });
    await recognizeItem(ctx, item);
    expect(item).toMatchObject({ recognitionStatus: 'unrecognized', signature: { status: 'invalid' }, mismatches: [] });

    ctx.apis.ParseInvoiceMeta.mockRejectedValueOnce(new Error('识别进程退出'));
    await recognizeItem(ctx, item);
    expect([item.signature, item.signatures, item.mismatches]).toEqual([null, [], []]);
  });

  it('takes a record read from the text layer as recognised and keeps why the QR code failed', async () => {
    const renderer = fakeRenderer({ pages: [[1, 1]], texts: [['（小写）', '¥9.99']] });
    const ctx = context({
      meta: { invoiceType: '32', invoiceCode: '', invoiceNumber: NUMBER, invoiceDate: '2025-06-05', invoiceAmount: 1234.56, invoiceCheckCode: '', qrRawText: '', source: 'text', qrError: 'PDF 中未找到嵌入图片' },
      renderer,
    });
    const item = pdfItem('文本.pdf');
    ctx.state.queueItems.push(item);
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
    expect(ctx.apis.readInvoiceFile).not.toHaveBeenCalled();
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
    expect(ctx.apis.readInvoiceFile).not.toHaveBeenCalled();
  });

  it('resolves with the backend\'s page information, also when the QR code failed', async () => {
    const info = { count: 1, width: 595, height: 842, rotation: 0 };
    const ctx = context({ meta: { error: '未从 PDF 图片中识别到二维码: not found', pageInfo: info } });
    ctx.apis.readInvoiceFile.mockRejectedValue(new Error('读取发票文件失败'));
    expect(await recognizeItem(ctx, pdfItem())).toEqual(info);
    expect(await recognizeItem(context({ callError: '调用失败' }), pdfItem())).toBeNull();
  });

  it('keeps isRecognizing while another item is still being read', async () => {
    const ctx = context({ meta: { invoiceNumber: '1' } });
    const other = { ...pdfItem('b.pdf'), recognitionStatus: 'recognizing' };
    const item = pdfItem();
    ctx.state.queueItems.push(item, other);
    await recognizeItem(ctx, item);
    expect(ctx.state.isRecognizing).toBe(true);
  });
});

describe('runRecognitionPasses', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('asks the backend a slice at a time, two slices in flight, in queue order, and finishes both passes', async () => {
    let inFlight = 0;
    let peak = 0;
    const slices = [];
    const { deps, renderer } = fakeRenderer({ pages: [[595, 842]] });
    const onPages = vi.fn();
    const onRecognized = vi.fn();
    const items = Array.from({ length: FIRST_SLICE + 2 * SLICE + 3 }, (_, i) => pdfItem(`${i}.pdf`));
    const position = (id) => items.findIndex((item) => item.backendFileId === id);
    const ctx = {
      state: { queueItems: items, isRecognizing: false },
      deps,
      apis: {
        ParseInvoiceMetas: async (ids) => {
          slices.push(ids);
          expect(items.every((item) => item.recognitionStatus !== 'pending')).toBe(true);
          inFlight += 1;
          peak = Math.max(peak, inFlight);
          await new Promise((resolve) => setTimeout(resolve, 1 + (slices.length % 3)));
          inFlight -= 1;
          // The third slice's call fails as a whole: each of its items shows why.
          if (slices.length === 3) throw new Error('处理进程异常退出');
          // Every second file's pages the backend could not read: the page reads that one itself.
          return ids.map((id) => ({
            invoiceNumber: id,
            invoiceDate: '2025-01-01',
            invoiceAmount: 1,
            pageInfo: position(id) % 2 === 0 ? { count: 1, width: 680, height: 396, rotation: 0 } : undefined,
          }));
        },
        readInvoiceFile: vi.fn(async () => new Uint8Array([37])),
      },
    };
    await runRecognitionPasses(ctx, items, { onPages, onRecognized });
    expect(peak).toBe(SLICES_IN_FLIGHT);
    expect(slices.map((ids) => ids.length)).toEqual([FIRST_SLICE, SLICE, SLICE, 3]);
    expect(slices.flat()).toEqual(items.map((item) => item.backendFileId));
    const failed = new Set(slices[2]);
    for (const item of items) {
      if (failed.has(item.backendFileId)) {
        expect(item).toMatchObject({ recognitionStatus: 'unrecognized', recognitionError: '处理进程异常退出', invoiceNumber: '' });
      } else {
        expect(item).toMatchObject({ recognitionStatus: 'ready', invoiceNumber: item.backendFileId });
      }
    }
    expect(onRecognized.mock.calls.map(([item]) => item.name).sort()).toEqual(items.map((item) => item.name).sort());
    expect(onPages).toHaveBeenCalledTimes(items.length);
    expect(ctx.state.isRecognizing).toBe(false);
    // Without the backend's page information (odd places, and the failed slice) the page reads the file.
    const measured = (item) => (position(item.backendFileId) % 2 === 0 && !failed.has(item.backendFileId) ? [680, 396] : [595, 842]);
    expect(items.map((item) => [item.pages[0].width, item.pages[0].height])).toEqual(items.map(measured));
    const readHere = items.filter((item) => measured(item)[0] === 595).length;
    expect(ctx.apis.readInvoiceFile).toHaveBeenCalledTimes(readHere);
    expect(renderer.openDocument).toHaveBeenCalledTimes(readHere);
  });

  it.each([
    ['too few records', (ids) => ids.slice(1)],
    ['no list', () => ({ error: 'x' })],
  ])('a slice answered with %s leaves its items unrecognised with a message', async (_, answer) => {
    const { deps } = fakeRenderer({ pages: [[595, 842]] });
    const items = [pdfItem('a.pdf'), pdfItem('b.pdf')];
    const ctx = { state: { queueItems: items, isRecognizing: false }, deps, apis: { ParseInvoiceMetas: async (ids) => answer(ids), readInvoiceFile: async () => new Uint8Array([37]) } };
    await runRecognitionPasses(ctx, items);
    expect(items.map((item) => [item.recognitionStatus, item.recognitionError])).toEqual([
      ['unrecognized', '识别结果无效，请重新导入'],
      ['unrecognized', '识别结果无效，请重新导入'],
    ]);
  });
});
