import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildGeneratePdfRequest } from '../src/preview/sheets.js';
import { callsOf, fillQueue, holdOperation, queueItem, startPreviewPage } from './support/preview-fixtures.js';
import { settle } from './support/page-dom.js';

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

function buttons(elements) {
  return [elements.downloadButton, elements.printButton, elements.exportDataButton].map((b) => [b.textContent.trim(), b.disabled]);
}

function notices() {
  return Array.from(document.querySelectorAll('.global-notice'), (n) => [n.className.replace('global-notice global-notice--', ''), n.textContent]);
}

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
  ])('under the "%s" tab at zoom %s', (filter, zoom, fileIds) => {
    const { state, services } = page.ctx;
    state.queueFilter = filter;
    fillQueue(page.ctx, files);
    state.previewZoom = zoom;
    services.preview.rebuildPreview();
    expect(buildGeneratePdfRequest(state)).toEqual({ fileIds, layoutMode: 'dual', showDivider: true, contentScale: zoom });
  });

  it('uses the whole queue before the queue has filtered, and the chosen layout', () => {
    const state = { files, layoutMode: 'quad', showDivider: true, previewZoom: 0.7 };
    expect(buildGeneratePdfRequest(state)).toEqual({
      fileIds: ['u-1', 'a-1', 'b-1', 'f-1', 'a-2'],
      layoutMode: 'quad',
      showDivider: true,
      contentScale: 0.7,
    });
  });

  it('sends an invoice missing from the preview, zoomed out three times, as 0.7', async () => {
    const { elements, state, services } = page.ctx;
    fillQueue(page.ctx, [copyA, failed]);
    services.preview.rebuildPreview();
    expect(elements.pageList.querySelectorAll('.invoice-card')).toHaveLength(1);
    for (let i = 0; i < 3; i += 1) elements.zoomOut.click();
    elements.printButton.click();
    await settle(10);
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([[{ fileIds: ['a-1', 'f-1'], layoutMode: 'dual', showDivider: true, contentScale: 0.7 }]]);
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
    page.ctx.services.queue.renderToolbarState();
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
    page.ctx.services.queue.renderToolbarState();
    elements[buttonName].click();
    await settle(10);
    held[0].reject(new Error('文件缓存不存在: gone'));
    await settle(10);
    expect(notices()).toEqual([['error', '文件缓存不存在: gone']]);
    expect(state[flag]).toBe(false);
    expect(state.files).toBe(items);
    expect(elements[buttonName].disabled).toBe(false);
  });

  it('reports that nothing can be sent when no visible item has a backend id', async () => {
    const { elements, state } = page.ctx;
    fillQueue(page.ctx, [queueItem({ backendFileId: '' })]);
    page.ctx.services.queue.renderToolbarState();
    elements[buttonName].click();
    await settle(10);
    expect(callsOf(page.bridge, operation)).toEqual([]);
    expect(notices()).toEqual([['error', noFilesText]]);
    expect(state[flag]).toBe(false);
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
