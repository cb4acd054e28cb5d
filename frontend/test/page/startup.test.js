import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServices, renderAll, startPage } from '../../src/page/startup.js';
import { createPageState } from '../../src/page/page-state.js';
import { collectElements } from '../../src/page/elements.js';
import { createApis } from '../../src/page/apis.js';
import { createEventBus } from '../../src/base/events.js';
import { createFakeBridge, loadPageMarkup, settle } from '../support/page-dom.js';
import { queueItem } from '../support/preview-fixtures.js';

const fakeDeps = { getPdfRenderer: vi.fn(), getXlsx: vi.fn() };

function start(options = {}) {
  loadPageMarkup();
  const bridge = createFakeBridge({ results: { GetAppVersion: '26.10.281404', IsQueueDragGuideDone: false }, ...options });
  const ctx = startPage({ bridge, doc: document, win: window, pdfWorkerUrl: '/assets/pdf.worker.mjs', deps: fakeDeps });
  return { bridge, ctx };
}

describe('start-up', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  // Let the late resize of each start-up fire inside its own test.
  afterEach(() => new Promise((resolve) => setTimeout(resolve, 0)));

  it('builds the page with its six members and the services in order', () => {
    const { ctx } = start();
    expect(Object.keys(ctx)).toEqual(['state', 'elements', 'apis', 'deps', 'bus', 'services']);
    expect(Object.keys(ctx.services)).toEqual(['notice', 'queue', 'preview', 'outputs', 'files', 'wish', 'history', 'updater']);
    expect(ctx.state).toMatchObject({
      queueItems: [],
      queueFilter: 'all',
      previewZoom: 1,
      layoutMode: 'dual',
      showDivider: true,
      isUploading: false,
      updater: { updating: false, percentage: 0 },
    });
    expect('_filteredFiles' in createPageState()).toBe(false);
  });

  it('subscribes and registers before asking the backend, then asks version, guide, print ledger, summary choice, group layouts and update in order', async () => {
    const { bridge } = start();
    await settle(10);
    const sequence = bridge.calls.map(([kind, name]) => (kind === 'call' || kind === 'onBackendEvent' ? `${kind}:${name}` : kind));
    expect(sequence.slice(0, 4)).toEqual([
      'onBackendEvent:app:update:progress', 'onBackendEvent:app:update:failed', 'onBackendEvent:print:progress', 'onHostFileDrop',
    ]);
    const backendCalls = sequence.filter((entry) => entry.startsWith('call:'));
    expect(backendCalls).toEqual(['call:GetAppVersion', 'call:IsQueueDragGuideDone', 'call:OpenPrintHistory', 'call:IsSummarySheetOn', 'call:IsSummaryByCategoryOn', 'call:GetKindLayouts', 'call:CheckAppUpdate']);
  });

  it('renders the empty workspace with the version, custom selects and disabled outputs', async () => {
    const { ctx } = start();
    await settle(10);
    expect(ctx.elements.topbarVersion.textContent).toBe('v26.10.281404');
    // Sort, layout, kind and category filters, and the five group layouts of 按种类分组.
    expect(Array.from(document.querySelectorAll('.custom-select select'), (s) => s.id || s.dataset.group)).toEqual(
      ['sort-field', 'kind-filter', 'category-filter', 'layout-select', 'invoices', 'railway', 'air', 'photos', 'other']);
    expect(document.querySelector('#unrecognized-placement').closest('.custom-select')).toBeNull();
    expect(document.querySelector('.queue-empty-title').textContent).toBe('本地处理，打印不连网');
    expect(ctx.elements.pageCount.textContent).toBe('共 0 页');
    expect(ctx.elements.emptyBox.hidden).toBe(false);
    expect(ctx.elements.zoomText.textContent).toBe('100%');
    expect([ctx.elements.downloadButton, ctx.elements.printButton, ctx.elements.exportDataButton].map((b) => [b.disabled, b.textContent.trim()])).toEqual([
      [true, '下载PDF'],
      [true, '一键打印'],
      [true, '导出表格'],
    ]);
    expect(document.querySelector('.custom-select-trigger--sort').classList.contains('is-disabled')).toBe(true);
    expect(document.querySelector('.hover-tip')).not.toBeNull();
    expect(ctx.elements.summaryExtra.hidden).toBe(true);
  });

  it('fits the frame at once and signals one more resize on the next turn', async () => {
    const resized = vi.fn();
    window.addEventListener('resize', resized);
    const { ctx } = start();
    expect(document.querySelector('.app-frame').style.transform).toMatch(/^scale\(/);
    expect(resized).not.toHaveBeenCalled();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(resized).toHaveBeenCalledTimes(1);
    window.removeEventListener('resize', resized);
    expect(ctx.elements.appFrame.dataset.scale).toBe(String(Math.min(1, window.innerWidth / 1440, (window.innerHeight - ctx.elements.topbar.offsetHeight) / 994)));
  });

  it('passes update event payloads to the updater, an empty record when there is none', () => {
    const { bridge, ctx } = start();
    ctx.services.updater.applyProgress = vi.fn();
    ctx.services.updater.applyFailed = vi.fn();
    bridge.emit('app:update:progress', undefined);
    bridge.emit('app:update:failed', { message: '更新失败' });
    expect(ctx.services.updater.applyProgress).toHaveBeenCalledWith({});
    expect(ctx.services.updater.applyFailed).toHaveBeenCalledWith({ message: '更新失败' });
  });

  it('hides the drop overlay and releases the window when files are dropped', async () => {
    const { bridge, ctx } = start();
    const dragEvent = (type) => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      event.dataTransfer = { types: ['Files'] };
      return event;
    };
    document.body.dispatchEvent(dragEvent('dragenter'));
    expect(ctx.elements.globalDropOverlay.hidden).toBe(false);
    bridge.drop(10, 20, ['/home/u/发票.pdf']);
    expect(ctx.elements.globalDropOverlay.hidden).toBe(true);
    await settle(10);
    expect(bridge.calls.filter(([kind, name]) => kind === 'call' && name === 'LoadInvoiceFiles')).toEqual([['call', 'LoadInvoiceFiles', [['/home/u/发票.pdf']]]]);
    expect(bridge.calls.filter(([kind]) => kind === 'setAlwaysOnTop').map(([, flag]) => flag)).toEqual([true, false]);
  });

  it('loads the paths the program was asked to open as a drop is loaded, and shows a failure alike', async () => {
    const { bridge, ctx } = start({ failures: { LoadInvoiceFiles: '文件不存在: /home/u/没有.pdf' } });
    bridge.open(['/home/u/发票.pdf', '  ', '/home/u/没有.pdf']);
    await settle(10);
    expect(bridge.calls.filter(([kind, name]) => kind === 'call' && name === 'LoadInvoiceFiles')).toEqual([
      ['call', 'LoadInvoiceFiles', [['/home/u/发票.pdf', '/home/u/没有.pdf']]],
    ]);
    const shown = Array.from(document.querySelectorAll('.global-notice'), (n) => n.textContent);
    expect(shown).toEqual(['文件不存在: /home/u/没有.pdf']);
    expect(ctx.elements.globalDropOverlay.hidden).toBe(true);
  });

  it('locks intake, outputs, tabs and the wish entry during an update, but not the layout', () => {
    const { ctx } = start();
    const { services, elements, state } = ctx;
    const spies = {
      open: (services.files.openNativeFileDialog = vi.fn()),
      clear: (services.files.clearFiles = vi.fn()),
      download: (services.outputs.download = vi.fn()),
      print: (services.outputs.print = vi.fn()),
      exportData: (services.outputs.exportTable = vi.fn()),
      wish: (services.wish.openWishModal = vi.fn()),
      tab: (services.queue.selectFilter = vi.fn()),
      layout: (services.preview.setLayoutMode = vi.fn()),
    };
    const pressAll = () => {
      elements.uploadDropzone.click();
      elements.uploadDropzone.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      elements.clearButton.disabled = false;
      elements.clearButton.click();
      for (const b of [elements.downloadButton, elements.printButton, elements.exportDataButton]) {
        b.disabled = false;
        b.click();
      }
      elements.dropdownWishButton.click();
      elements.invoiceTabs[1].click();
      elements.layoutSelect.dispatchEvent(new Event('change', { bubbles: true }));
    };
    state.updater.updating = true;
    pressAll();
    expect(Object.entries(spies).filter(([, spy]) => spy.mock.calls.length > 0).map(([name]) => name)).toEqual(['layout']);
    state.updater.updating = false;
    pressAll();
    expect(Object.values(spies).every((spy) => spy.mock.calls.length > 0)).toBe(true);
    expect(spies.open).toHaveBeenCalledTimes(2);
  });

  it('opens and closes the wish dialog, clearing its fields', () => {
    const { ctx } = start();
    const { elements } = ctx;
    elements.dropdownWishButton.click();
    expect(elements.wishModal.hidden).toBe(false);
    elements.wishFeatureInput.value = '希望增加发票查验功能';
    elements.wishModal.querySelector('.wish-dialog').click();
    expect(elements.wishModal.hidden).toBe(false);
    elements.wishModal.click();
    expect(elements.wishModal.hidden).toBe(true);
    elements.dropdownWishButton.click();
    expect(elements.wishFeatureInput.value).toBe('');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(elements.wishModal.hidden).toBe(true);
  });

  it('closes an open custom-select list on a click elsewhere', () => {
    start();
    const trigger = document.querySelector('.custom-select-trigger--layout');
    trigger.click();
    const list = document.querySelectorAll('.custom-select-options')[1];
    expect(list.classList.contains('is-open')).toBe(true);
    document.body.click();
    expect(list.classList.contains('is-open')).toBe(false);
  });
});

describe('createServices', () => {
  function makeServices() {
    loadPageMarkup();
    const page = { state: createPageState(), elements: collectElements(document), apis: createApis(createFakeBridge()), deps: fakeDeps, bus: createEventBus() };
    return { page, services: createServices(page) };
  }

  it('the preview lays out what the queue publishes, not the state it happens to find', async () => {
    const { page, services } = makeServices();
    renderAll(services);
    const shown = queueItem();
    page.state.queueItems = [shown, queueItem({ recognitionStatus: 'unrecognized', invoiceNumber: '' })];
    services.preview.rebuildPreview();
    expect(page.state.previewUnits).toEqual([]);
    page.state.queueFilter = 'dedup';
    services.queue.publishVisible();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(page.state.previewUnits.map((unit) => unit.file)).toEqual([shown]);
    expect(page.elements.pageCount.textContent).toBe('共 1 页');
  });

  it('the outputs follow every change the queue announces', () => {
    const { page, services } = makeServices();
    renderAll(services);
    expect(page.elements.printButton.disabled).toBe(true);
    page.state.queueItems = [queueItem()];
    services.queue.announceChange();
    expect(page.elements.printButton.disabled).toBe(false);
    page.state.isUploading = true;
    services.queue.announceChange();
    expect([page.elements.printButton.disabled, page.elements.exportDataButton.disabled]).toEqual([false, true]);
  });
});
