import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { base64ToBytes } from '../../src/base/bytes.js';
import { callsOf, fillQueue, holdOperation, queueItem, startPreviewPage } from '../support/preview-fixtures.js';
import { settle } from '../support/page-dom.js';
import { readSheetCells } from '../support/xlsx-cells.js';

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

function buttons(elements) {
  return [elements.downloadButton, elements.printButton, elements.exportDataButton].map((b) => [b.textContent.trim(), b.disabled]);
}

function notices() {
  return Array.from(document.querySelectorAll('.global-notice'), (n) => [n.className.replace('global-notice global-notice--', ''), n.textContent]);
}


describe('the export action', () => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 0, 3, 9, 5, 7));
  });
  afterEach(async () => {
    vi.useRealTimers();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  async function exportedCells() {
    const [[name, content, kind]] = callsOf(page.bridge, 'SaveGeneratedFile');
    return { name, kind, ...readSheetCells(base64ToBytes(content), '发票统计') };
  }

  it('saves the visible list in queue order under the dedup tab', async () => {
    page = startPreviewPage();
    const { state, elements } = page.ctx;
    state.queueFilter = 'dedup';
    fillQueue(page.ctx, [
      queueItem({ name: 'first.pdf', invoiceNumber: '00000001' }),
      queueItem({ name: 'copy.pdf', invoiceNumber: '00000001' }),
      queueItem({ name: 'second.pdf', invoiceNumber: '00000002' }),
      queueItem({ name: 'unknown.pdf', recognitionStatus: 'unrecognized', invoiceNumber: '' }),
    ]);
    elements.exportDataButton.click();
    await vi.waitFor(() => expect(callsOf(page.bridge, 'SaveGeneratedFile')).toHaveLength(1));
    const { name, kind, cells } = await exportedCells();
    expect(name).toBe('岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx');
    expect(kind).toBe('xlsx');
    // The two invoices, then the total row.
    expect([cells.B2, cells.G2, cells.B3, cells.G3, cells.A4, cells.B4, cells.A5]).toEqual([
      ['s', 'first.pdf'], ['s', '00000001'], ['s', 'second.pdf'], ['s', '00000002'], ['s', '合计'], ['s', ''], undefined,
    ]);
    await settle(10);
    expect(state.isExporting).toBe(false);
    expect(notices()).toEqual([]);
  });

  it('writes a sheet with no cells when the tab shows nothing', async () => {
    page = startPreviewPage();
    page.ctx.state.queueFilter = 'unrecognized';
    fillQueue(page.ctx, [queueItem()]);
    await page.ctx.services.outputs.exportTable();
    const { cells } = await exportedCells();
    expect(cells).toEqual({});
  });

  it('reads "导出中..." and disables all outputs while the export runs', async () => {
    page = startPreviewPage();
    const { state, elements } = page.ctx;
    const held = holdOperation(page.bridge, 'SaveGeneratedFile');
    fillQueue(page.ctx, [queueItem()]);
    const running = page.ctx.services.outputs.exportTable();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    expect([elements.exportDataButton.textContent.trim(), elements.exportDataButton.disabled, elements.downloadButton.disabled, elements.printButton.disabled])
      .toEqual(['导出中...', true, true, true]);
    // Another export or a print meanwhile does nothing.
    await page.ctx.services.outputs.exportTable();
    await page.ctx.services.outputs.print();
    expect(callsOf(page.bridge, 'SaveGeneratedFile')).toHaveLength(1);
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([]);
    held[0].resolve('/saved.xlsx');
    await running;
    expect(state.isExporting).toBe(false);
    expect(elements.exportDataButton.textContent.trim()).toBe('导出表格');
  });

  it.each([
    ['an empty queue', (ctx) => fillQueue(ctx, []), []],
    ['a running download', (ctx) => { fillQueue(ctx, [queueItem()]); ctx.state.isDownloading = true; }, []],
    ['a running print', (ctx) => { fillQueue(ctx, [queueItem()]); ctx.state.isPrinting = true; }, []],
    ['a batch still loading', (ctx) => { fillQueue(ctx, [queueItem()]); ctx.state.isUploading = true; }, [['warning', '文件还在处理中，请稍候再导出表格']]],
  ])('does not export with %s', async (_name, arrange, expected) => {
    page = startPreviewPage();
    const getXlsx = vi.spyOn(page.ctx.deps, 'getXlsx');
    arrange(page.ctx);
    await page.ctx.services.outputs.exportTable();
    expect(callsOf(page.bridge, 'SaveGeneratedFile')).toEqual([]);
    expect(getXlsx).not.toHaveBeenCalled();
    expect(notices()).toEqual(expected);
    expect(page.ctx.state.isExporting).toBe(false);
  });

  it.each([
    ['the backend cannot save', { failures: { SaveGeneratedFile: '保存文件失败: 磁盘已满' } }, '保存文件失败: 磁盘已满'],
    ['the writer cannot be loaded', { xlsx: () => Promise.reject(new Error('组件加载失败')) }, '组件加载失败'],
  ])('shows an error notice when %s', async (_name, options, text) => {
    page = startPreviewPage(options);
    fillQueue(page.ctx, [queueItem()]);
    await page.ctx.services.outputs.exportTable();
    expect(notices()).toEqual([['error', text]]);
    expect(page.ctx.state.isExporting).toBe(false);
    expect(page.ctx.elements.exportDataButton.disabled).toBe(false);
  });

  it('exports with Ctrl+E, and not while typing in the wish text box', async () => {
    page = startPreviewPage();
    fillQueue(page.ctx, [queueItem()]);
    const { elements } = page.ctx;
    elements.wishModal.hidden = false;
    elements.wishFeatureInput.focus();
    const typing = new KeyboardEvent('keydown', { key: 'e', ctrlKey: true, bubbles: true, cancelable: true });
    elements.wishFeatureInput.dispatchEvent(typing);
    expect(typing.defaultPrevented).toBe(true);
    await settle(10);
    expect(callsOf(page.bridge, 'SaveGeneratedFile')).toEqual([]);

    elements.wishFeatureInput.blur();
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'E', metaKey: true, bubbles: true, cancelable: true }));
    await vi.waitFor(() => expect(callsOf(page.bridge, 'SaveGeneratedFile')).toHaveLength(1));
  });
});

describe('the composition request', () => {
  const unrecognized = queueItem({ recognitionStatus: 'unrecognized', invoiceNumber: '', backendFileId: 'u-1' });
  const copyA = queueItem({ invoiceNumber: '11112222', backendFileId: 'a-1' });
  const other = queueItem({ invoiceNumber: '33334444', backendFileId: 'b-1' });
  const copyB = queueItem({ invoiceNumber: '11112222', backendFileId: 'a-2' });
  const noId = queueItem({ backendFileId: '' });
  const failed = queueItem({ previewStatus: 'failed', pages: [], backendFileId: 'f-1' });
  const files = [unrecognized, copyA, noId, other, failed, copyB];

  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = startPreviewPage();
  });
  afterEach(nextTurn);

  it.each([
    ['all', 1, ['u-1', 'a-1', 'b-1', 'f-1', 'a-2']],
    ['dedup', 0.8, ['a-1', 'b-1', 'f-1']],
    ['unrecognized', 0.5, ['u-1']],
  ])('under the "%s" tab at zoom %s', async (filter, zoom, fileIds) => {
    const { state, services } = page.ctx;
    state.queueFilter = filter;
    fillQueue(page.ctx, files);
    state.previewZoom = zoom;
    await services.outputs.download();
    expect(callsOf(page.bridge, 'GeneratePdfFile')).toEqual([[{ fileIds, layoutMode: 'dual', showDivider: true, contentScale: zoom, invoices: expect.any(Array) }]]);
    // The print ledger hears of the recognised ones only.
    const [[request]] = callsOf(page.bridge, 'GeneratePdfFile');
    expect(request.invoices.map((invoice) => invoice.fileId)).toEqual(fileIds.filter((id) => id !== 'u-1'));
  });

  it('follows the filter tab chosen after the queue was filled, and the chosen layout', async () => {
    const { elements, state, services } = page.ctx;
    fillQueue(page.ctx, files);
    elements.invoiceTabs.find((tab) => tab.dataset.filter === 'unrecognized').click();
    state.layoutMode = 'quad';
    await services.outputs.print();
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([[{ fileIds: ['u-1'], layoutMode: 'quad', showDivider: true, contentScale: 1, invoices: [] }]]);
  });

  it('sends an invoice missing from the preview, zoomed out three times, as 0.7', async () => {
    const { elements, state, services } = page.ctx;
    fillQueue(page.ctx, [copyA, failed]);
    services.preview.rebuildPreview();
    expect(elements.pageList.querySelectorAll('.invoice-card')).toHaveLength(1);
    for (let i = 0; i < 3; i += 1) elements.zoomOut.click();
    elements.printButton.click();
    await settle(10);
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([[{ fileIds: ['a-1', 'f-1'], layoutMode: 'dual', showDivider: true, contentScale: 0.7, invoices: expect.any(Array) }]]);
    expect(state.isPrinting).toBe(false);
  });
});

describe.each([
  ['download', 'downloadButton', 'GeneratePdfFile', '生成中...', '没有可导出的文件', 'isDownloading'],
  ['print', 'printButton', 'PrintPdfFile', '打印中...', '没有可打印的文件', 'isPrinting'],
])('the %s action', (_name, buttonName, operation, busyLabel, noFilesText, flag) => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = startPreviewPage();
  });
  afterEach(nextTurn);

  it('is disabled with its label while the queue is empty', () => {
    expect(buttons(page.ctx.elements)).toEqual([
      ['下载PDF', true],
      ['一键打印', true],
      ['导出表格', true],
    ]);
  });

  it('shows its busy label and disables the outputs until the backend answers', async () => {
    const { elements, state } = page.ctx;
    const held = holdOperation(page.bridge, operation);
    fillQueue(page.ctx, [queueItem({ backendFileId: 'id-1' })]);
    elements[buttonName].click();
    await settle(10);
    expect(state[flag]).toBe(true);
    const busy = buttons(elements);
    expect(busy.map(([, disabled]) => disabled)).toEqual([true, true, true]);
    expect(busy.map(([label]) => label)).toContain(busyLabel);
    expect(held).toHaveLength(1);

    held[0].resolve('/home/user/Downloads/x.pdf');
    await settle(10);
    expect(state[flag]).toBe(false);
    expect(buttons(elements)).toEqual([
      ['下载PDF', false],
      ['一键打印', false],
      ['导出表格', false],
    ]);
    expect(notices()).toEqual([]);
  });

  it("shows the backend's own text when the call fails and leaves the queue alone", async () => {
    const { elements, state } = page.ctx;
    const held = holdOperation(page.bridge, operation);
    const items = [queueItem({ backendFileId: 'gone' })];
    fillQueue(page.ctx, items);
    elements[buttonName].click();
    await settle(10);
    held[0].reject(new Error('文件缓存不存在: gone'));
    await settle(10);
    expect(notices()).toEqual([['error', '文件缓存不存在: gone']]);
    expect(state[flag]).toBe(false);
    expect(state.queueItems).toBe(items);
    expect(elements[buttonName].disabled).toBe(false);
  });

  it('does nothing while another output runs', async () => {
    const { elements, state } = page.ctx;
    fillQueue(page.ctx, [queueItem({ backendFileId: 'id-1' })]);
    for (const other of ['isDownloading', 'isPrinting', 'isExporting']) {
      state[other] = true;
      elements[buttonName].disabled = false; // a stale button state must not matter
      elements[buttonName].click();
      await settle(10);
      state[other] = false;
    }
    expect(callsOf(page.bridge, operation)).toEqual([]);
    expect(state[flag]).toBe(false);
  });

  it('reports that nothing can be sent when no visible item has a backend id', async () => {
    const { elements, state } = page.ctx;
    fillQueue(page.ctx, [queueItem({ backendFileId: '' })]);
    elements[buttonName].click();
    await settle(10);
    expect(callsOf(page.bridge, operation)).toEqual([]);
    expect(notices()).toEqual([['error', noFilesText]]);
    expect(state[flag]).toBe(false);
  });
});

describe('printing through the dialog', () => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = startPreviewPage();
    fillQueue(page.ctx, [queueItem({ backendFileId: 'id-1' })]);
  });
  afterEach(nextTurn);

  it('counts the sheets handed to the printer on the button, and only while it prints', async () => {
    const { elements, state } = page.ctx;
    const label = () => elements.printButton.textContent.trim();
    page.bridge.emit('print:progress', { done: 1, total: 4 });
    expect([label(), state.printProgress]).toEqual(['一键打印', null]);

    const held = holdOperation(page.bridge, 'PrintPdfFile');
    elements.printButton.click();
    await settle(10);
    expect(label()).toBe('打印中...');
    // Malformed reports change nothing; the host's real ones count up.
    for (const payload of [null, { done: '1', total: 4 }, { done: 1 }]) page.bridge.emit('print:progress', payload);
    expect(label()).toBe('打印中...');
    page.bridge.emit('print:progress', { done: 0, total: 10 });
    expect(label()).toBe('打印中 0/10');
    page.bridge.emit('print:progress', { done: 3, total: 10 });
    expect(label()).toBe('打印中 3/10');

    held[0].resolve(null);
    await settle(10);
    expect([label(), state.printProgress, state.isPrinting]).toEqual(['一键打印', null, false]);
    expect(notices()).toEqual([]);
  });

  it('takes a cancelled dialog quietly and a refusal as an error', async () => {
    const { elements } = page.ctx;
    const delivered = vi.fn();
    page.ctx.bus.on('outputs:delivered', delivered);
    const held = holdOperation(page.bridge, 'PrintPdfFile');
    elements.printButton.click();
    await settle(10);
    held[0].reject(new Error('已取消打印'));
    await settle(10);
    expect(notices()).toEqual([['info', '已取消打印']]);

    elements.printButton.click();
    await settle(10);
    held[1].reject(new Error('打印机拒绝了打印任务: 打印机已停止接收'));
    await settle(10);
    expect(notices().at(-1)).toEqual(['error', '打印机拒绝了打印任务: 打印机已停止接收']);
    expect(delivered).not.toHaveBeenCalled();
    expect(elements.printButton.disabled).toBe(false);
  });
});

describe('the print shortcut', () => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = startPreviewPage();
    fillQueue(page.ctx, [queueItem({ backendFileId: 'id-1' })]);
  });
  afterEach(nextTurn);

  function press(target, init) {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  }

  it('prints with Ctrl+P and Cmd+P, suppressing the web view print dialog', async () => {
    expect(press(document.body, { key: 'p', ctrlKey: true }).defaultPrevented).toBe(true);
    await settle(10);
    expect(press(document.body, { key: 'P', metaKey: true }).defaultPrevented).toBe(true);
    await settle(10);
    expect(callsOf(page.bridge, 'PrintPdfFile')).toHaveLength(2);
  });

  it('does nothing but suppress the dialog while typing in the wish text area', async () => {
    const { elements } = page.ctx;
    elements.wishModal.hidden = false;
    elements.wishFeatureInput.focus();
    expect(press(elements.wishFeatureInput, { key: 'p', ctrlKey: true }).defaultPrevented).toBe(true);
    await settle(10);
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([]);
  });

  it('does nothing while another output is busy', async () => {
    page.ctx.state.isExporting = true;
    press(document.body, { key: 'p', ctrlKey: true });
    await settle(10);
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([]);
  });
});
