import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SHEETS_PER_TURN } from '../../src/preview/preview-service.js';
import { callsOf, fillQueue, holdOperation, pagesOf, queueItem, sheetSummary, startPreviewPage } from '../support/preview-fixtures.js';

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the preview pane on the page', () => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = startPreviewPage();
  });
  afterEach(nextTurn);

  /** Fills the queue and lets the preview lay out what the queue published. */
  async function load(items) {
    fillQueue(page.ctx, items);
    await nextTurn();
  }

  it('starts empty with the placeholder, 共 0 页 and the zoom', async () => {
    const { elements, state, services } = page.ctx;
    expect(elements.emptyBox.hidden).toBe(false);
    expect(elements.emptyBox.textContent).toContain('暂无预览');
    expect(elements.pageList.hidden).toBe(true);
    expect(elements.pageCount.textContent).toBe('共 0 页');
    state.previewZoom = 0.7;
    services.preview.renderPreview();
    expect(elements.zoomText.textContent).toBe('70%');
    expect(elements.fitToggle.textContent).toBe('适应');
  });

  it('draws three invoices in "dual" on two sheets, the third card alone on the second', async () => {
    const { elements, state } = page.ctx;
    await load([queueItem(), queueItem(), queueItem()]);
    expect(state.previewUnits).toHaveLength(3);
    expect(elements.pageCount.textContent).toBe('共 2 页');
    expect(elements.emptyBox.hidden).toBe(true);
    expect(elements.pageList.hidden).toBe(false);
    expect(sheetSummary(elements.pageList)).toEqual([
      { label: '第 1 页', orientation: 'portrait', landscape: false, grid: 'sheet-grid layout-2', cells: ['第 1 张', '第 2 张'] },
      { label: '第 2 页', orientation: 'portrait', landscape: false, grid: 'sheet-grid layout-2', cells: ['第 3 张', null] },
    ]);
    expect(elements.pageList.querySelectorAll('.sheet-cell')[3].children).toHaveLength(0);
  });

  it('gives a two-page invoice two consecutive cards with its data', async () => {
    const { elements } = page.ctx;
    const first = queueItem();
    const twoPages = queueItem({ name: 'two.pdf', pages: pagesOf('two.pdf', 2), invoiceNumber: '24440000000012345678' });
    await load([first, twoPages]);
    const cards = Array.from(elements.pageList.querySelectorAll('.invoice-card'));
    expect(cards.map((c) => c.querySelector('.invoice-card-label').textContent)).toEqual(['第 1 张', '第 2 张', '第 3 张']);
    expect(cards.slice(1).map((c) => c.querySelector('.invoice-card-number').textContent)).toEqual([
      '发票号码：24440000000012345678',
      '发票号码：24440000000012345678',
    ]);
    expect(Number(cards[1].dataset.aspectRatio)).toBeCloseTo(595 / 842, 10);
  });

  it('lays out four to a landscape sheet in "quad" through the layout select', async () => {
    const { elements, state } = page.ctx;
    fillQueue(page.ctx, Array.from({ length: 5 }, () => queueItem()));
    document.querySelector('.custom-select-trigger--layout').click();
    const open = document.querySelector('.custom-select-options.is-open');
    expect(Array.from(open.children, (o) => o.textContent)).toEqual(['A4纸２张发票', 'A4纸１张发票', 'A4纸４张发票', 'A4纸６张发票', 'A4纸８张发票', '按种类分组']);
    open.querySelector('[data-value="quad"]').click();
    expect(state.layoutMode).toBe('quad');
    await nextTurn();
    expect(sheetSummary(elements.pageList).map((s) => [s.landscape, s.orientation, s.grid, s.cells])).toEqual([
      [true, 'landscape', 'sheet-grid layout-4', ['第 1 张', '第 2 张', '第 3 张', '第 4 张']],
      [true, 'landscape', 'sheet-grid layout-4', ['第 5 张', null, null, null]],
    ]);
  });

  it('draws a large batch a slice of sheets per turn, and a new render drops an unfinished one', async () => {
    const { elements, state, services } = page.ctx;
    const sheets = () => elements.pageList.querySelectorAll('.preview-sheet');
    await load(Array.from({ length: 2 * SHEETS_PER_TURN + 3 }, () => queueItem()));
    expect(elements.pageCount.textContent).toBe(`共 ${SHEETS_PER_TURN + 2} 页`);
    expect(sheets()).toHaveLength(SHEETS_PER_TURN);
    await nextTurn();
    expect(Array.from(sheets(), (s) => s.querySelector('.preview-sheet-label').textContent)).toEqual(
      Array.from({ length: SHEETS_PER_TURN + 2 }, (_, i) => `第 ${i + 1} 页`),
    );
    const labels = Array.from(elements.pageList.querySelectorAll('.invoice-card-label'), (l) => l.textContent);
    expect(labels).toEqual(Array.from({ length: 2 * SHEETS_PER_TURN + 3 }, (_, i) => `第 ${i + 1} 张`));

    state.layoutMode = 'single';
    services.preview.rebuildPreview();
    expect(sheets()).toHaveLength(SHEETS_PER_TURN);
    state.previewPages = [];
    services.preview.renderPreview();
    await nextTurn();
    await nextTurn();
    expect(sheets()).toHaveLength(0);
    expect(elements.emptyBox.hidden).toBe(false);
  });

  it('leaves out an invoice whose pages could not be read', async () => {
    const { elements } = page.ctx;
    await load([queueItem(), queueItem({ previewStatus: 'failed', pages: [], previewError: '读取失败' }), queueItem()]);
    expect(elements.pageList.querySelectorAll('.invoice-card')).toHaveLength(2);
    expect(elements.pageCount.textContent).toBe('共 1 页');
  });

  it('previews only what the filter tab shows, in its order', async () => {
    const { elements, state, services } = page.ctx;
    const unrecognizedA = queueItem({ recognitionStatus: 'unrecognized', invoiceNumber: '', invoiceType: '' });
    const unrecognizedB = queueItem({ recognitionStatus: 'unrecognized', invoiceNumber: '', invoiceType: '' });
    await load([queueItem(), unrecognizedA, queueItem(), unrecognizedB]);
    expect(state.previewUnits).toHaveLength(4);
    // Rendering the queue alone does not touch the preview; choosing the tab publishes the list.
    state.queueFilter = 'unrecognized';
    services.queue.renderQueue();
    services.preview.rebuildPreview();
    expect(state.previewUnits).toHaveLength(4);
    elements.invoiceTabs.find((tab) => tab.dataset.filter === 'unrecognized').click();
    await nextTurn();
    expect(state.previewUnits.map((u) => u.file)).toEqual([unrecognizedA, unrecognizedB]);
    expect(elements.pageList.querySelectorAll('.invoice-card')).toHaveLength(2);
  });

  it('merges rebuild requests of one turn into one rebuild', async () => {
    const { services, state } = page.ctx;
    let rebuilds = 0;
    let units = state.previewUnits;
    Object.defineProperty(state, 'previewUnits', {
      get: () => units,
      set: (value) => {
        rebuilds += 1;
        units = value;
      },
    });
    fillQueue(page.ctx, [queueItem()]);
    services.preview.scheduleRebuild();
    services.preview.scheduleRebuild();
    services.preview.scheduleRebuild();
    expect(state.previewUnits).toHaveLength(0);
    await nextTurn();
    expect(state.previewUnits).toHaveLength(1);
    expect(rebuilds).toBe(1);
    services.preview.scheduleRebuild();
    await nextTurn();
    expect(rebuilds).toBe(2);
  });

  it('asks the backend where the composer puts the pages, with the settings the outputs send', async () => {
    const { bridge, ctx } = page;
    await load([queueItem(), queueItem({ pages: pagesOf('b.pdf', 2, 595, 842) }), queueItem({ pages: [{ pageNo: 1, width: 842, height: 595, rotation: 90 }] })]);
    const layoutCalls = () => bridge.calls.filter(([kind, name]) => kind === 'call' && name === 'GetSheetLayout').map(([, , args]) => args[0]);
    expect(layoutCalls()).toEqual([{
      layoutMode: 'dual',
      showDivider: true,
      contentScale: 1,
      pages: [{ width: 600, height: 400 }, { width: 595, height: 842 }, { width: 595, height: 842 }, { width: 842, height: 595, rotation: 90 }],
    }]);
    ctx.elements.zoomOut.click();
    ctx.services.preview.renderPreview(); // the same request again is answered from the last layout
    await nextTurn();
    expect(layoutCalls().map((r) => r.contentScale)).toEqual([1, 0.9]);
    // The fake host answers nothing useful: the cards stay and say nothing went wrong.
    expect(ctx.elements.pageList.querySelectorAll('.invoice-card')).toHaveLength(4);
    expect(ctx.elements.pageList.querySelector('.invoice-card-failure')).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[预览排版失败]', '排版结果无效');
  });

  it('zooms with the header buttons without recomputing the sheets', async () => {
    const { elements, state } = page.ctx;
    await load([queueItem(), queueItem()]);
    const units = state.previewUnits;
    const seen = [];
    expect(elements.zoomIn.disabled).toBe(true);
    for (let i = 0; i < 6; i += 1) {
      elements.zoomOut.click();
      seen.push([elements.zoomText.textContent, elements.zoomOut.disabled, elements.zoomIn.disabled]);
    }
    expect(seen).toEqual([
      ['90%', false, false],
      ['80%', false, false],
      ['70%', false, false],
      ['60%', false, false],
      ['50%', true, false],
      ['50%', true, false],
    ]);
    expect(state.previewZoom).toBe(0.5);
    elements.zoomIn.click();
    expect(state.previewZoom).toBe(0.6);
    elements.fitToggle.click();
    expect(state.previewZoom).toBe(1);
    expect(elements.zoomText.textContent).toBe('100%');
    expect(elements.zoomIn.disabled).toBe(true);
    expect(state.previewUnits).toBe(units);
  });

  it('refits the cards once per frame after a burst of window resizes', async () => {
    const { elements } = page.ctx;
    await nextTurn(); // the resize that start-up signals
    await load([queueItem({ pages: [{ width: 600, height: 400 }] })]);
    const cell = elements.pageList.querySelector('.sheet-cell');
    let reads = 0;
    let width = 300;
    Object.defineProperty(cell, 'clientWidth', { get: () => { reads += 1; return width; } });
    Object.defineProperty(cell, 'clientHeight', { get: () => 100 });
    for (let i = 0; i < 3; i += 1) window.dispatchEvent(new Event('resize'));
    width = 120;
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(reads).toBe(1);
    expect(cell.firstElementChild.style.width).toBe('120px');
    expect(cell.firstElementChild.style.height).toBe('80px');
  });

  it('pans the preview box by dragging, but not from a control', async () => {
    const { elements } = page.ctx;
    await load([queueItem(), queueItem(), queueItem()]);
    const box = elements.pageList.closest('.preview-box');
    box.scrollLeft = 50;
    box.scrollTop = 200;
    const mouse = (target, type, x, y, extra = {}) =>
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: 1, ...extra }));

    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: 100, clientY: 100, button: 0, buttons: 1 });
    elements.pageList.querySelector('.invoice-card').dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    expect(box.classList.contains('is-panning')).toBe(true);
    mouse(document, 'mousemove', 90, 70);
    mouse(document, 'mousemove', 80, 60);
    expect([box.scrollLeft, box.scrollTop]).toEqual([70, 240]);
    mouse(document.body, 'mouseup', 80, 60, { buttons: 0 });
    expect(box.classList.contains('is-panning')).toBe(false);
    mouse(document, 'mousemove', 0, 0);
    expect([box.scrollLeft, box.scrollTop]).toEqual([70, 240]);

    // A right button press or a press that ends outside the window does not leave a drag behind.
    mouse(box, 'mousedown', 10, 10, { button: 2, buttons: 2 });
    expect(box.classList.contains('is-panning')).toBe(false);
    mouse(box, 'mousedown', 10, 10);
    mouse(document, 'mousemove', 0, 0, { buttons: 0 });
    expect(box.classList.contains('is-panning')).toBe(false);
    expect([box.scrollLeft, box.scrollTop]).toEqual([70, 240]);
  });

  it('does not start panning from a button inside the box', () => {
    const { elements } = page.ctx;
    const box = elements.pageList.closest('.preview-box');
    const button = document.createElement('button');
    box.appendChild(button);
    button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1 }));
    expect(box.classList.contains('is-panning')).toBe(false);
  });

  it('empties the pane when the queue is cleared', async () => {
    const { elements, services, state } = page.ctx;
    await load([queueItem(), queueItem(), queueItem()]);
    services.files.clearFiles();
    expect(state.previewPages).toEqual([]);
    expect(elements.pageList.children).toHaveLength(0);
    expect(elements.emptyBox.hidden).toBe(false);
    expect(elements.pageCount.textContent).toBe('共 0 页');
  });
});

describe('the preview pane with a PDF renderer', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('starts the renderer once the page is idle after its start, and opens the invoices of the sheets in view while a rebuild waits for its layout', async () => {
    const renderer = {
      warmUp: vi.fn(async () => {}),
      openDocument: vi.fn(async () => ({ destroy: vi.fn() })),
    };
    const page = startPreviewPage({ getPdfRenderer: async () => renderer });
    const { bridge, ctx } = page;
    await nextTurn();
    await nextTurn();
    expect(renderer.warmUp).toHaveBeenCalledTimes(1);
    bridge.readInvoiceFile = vi.fn(async () => new Uint8Array([37]));
    const layouts = holdOperation(bridge, 'GetSheetLayout');
    const items = Array.from({ length: 6 }, (_, i) => queueItem({ kind: 'pdf', backendFileId: `id-${i}`, pages: pagesOf(`${i}.pdf`, 1, 600 + i, 400) }));
    fillQueue(ctx, items);
    await nextTurn();
    await nextTurn();
    expect(renderer.warmUp).toHaveBeenCalledTimes(1);
    expect(bridge.readInvoiceFile).not.toHaveBeenCalled(); // nothing is known to be in view yet
    // The first layout places nothing to draw; its three sheets are what the pane shows.
    layouts[0].resolve({ sheetWidth: 595, sheetHeight: 842, dividers: [], placements: items.map((_, i) => ({ sheet: Math.floor(i / 2), cell: i % 2, box: null })) });
    await nextTurn();

    // Reversed, the same sheets show other invoices: they are read and opened before the layout.
    ctx.state.queueItems = items.slice().reverse();
    ctx.services.queue.refresh();
    await nextTurn();
    await nextTurn();
    expect(layouts).toHaveLength(2);
    expect(bridge.readInvoiceFile.mock.calls.map(([id]) => id).sort()).toEqual(items.map((item) => item.backendFileId).sort());
    expect(renderer.openDocument).toHaveBeenCalledTimes(6);
  });

  it("asks a long queue's layout for the sheets at the top first and starts on them, then takes the whole layout over", async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      const width = this.classList.contains('a4-paper') ? 416 : 0;
      return { left: 0, top: 0, width, height: width * 1.4, right: width, bottom: width * 1.4 };
    });
    const { bridge, ctx } = startPreviewPage({ getPdfRenderer: async () => ({ warmUp: vi.fn(async () => {}), openDocument: () => new Promise(() => {}) }) });
    const layouts = holdOperation(bridge, 'GetSheetLayout');
    holdOperation(bridge, 'RenderPagePreviews');
    const placed = (count) => ({
      sheetWidth: 595,
      sheetHeight: 842,
      dividers: [],
      placements: Array.from({ length: count }, (_, i) => {
        const box = { x: 10, y: i % 2 === 0 ? 531.5 : 110.5, width: 300, height: 200 };
        return { sheet: Math.floor(i / 2), cell: i % 2, box, turn: 0, scale: 1, content: box };
      }),
    });
    const items = Array.from({ length: 30 }, (_, i) => queueItem({ kind: 'pdf', backendFileId: `id-${i}` }));
    fillQueue(ctx, items); // "dual": fifteen sheets
    await nextTurn();
    // Four sheets' units first, then all of them, both asked for at once.
    expect(callsOf(bridge, 'GetSheetLayout').map(([request]) => request.pages.length)).toEqual([8, 30]);
    const pictured = () => callsOf(bridge, 'RenderPagePreviews').flatMap(([pages]) => pages.map((p) => p.id));

    layouts[0].resolve(placed(8));
    await nextTurn();
    // Without an observer every sheet drawn counts as in view; those the short answer places come first.
    expect(pictured()).toEqual(items.slice(0, 8).map((item) => item.backendFileId));
    expect(ctx.elements.pageList.querySelectorAll('.sheet-page')).toHaveLength(8);

    layouts[1].resolve(placed(30));
    await nextTurn();
    expect(ctx.elements.pageList.querySelectorAll('.sheet-page')).toHaveLength(2 * SHEETS_PER_TURN);
    // The other cells' pictures follow, up to sixteen on their way at once.
    expect(pictured()).toEqual(items.slice(0, 16).map((item) => item.backendFileId));
    // The same layout again is known: no call at all.
    ctx.services.preview.renderPreview();
    await nextTurn();
    expect(callsOf(bridge, 'GetSheetLayout')).toHaveLength(2);
  });

  it('draws the sheets out of view only once the pages in view are drawn', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      const width = this.classList.contains('a4-paper') ? 416 : 0;
      return { left: 0, top: 0, width, height: width * 1.4, right: width, bottom: width * 1.4 };
    });
    const count = 2 * (SHEETS_PER_TURN + 2); // dual: two slices of sheets
    const placements = Array.from({ length: count }, (_, i) => {
      const box = { x: 10, y: i % 2 === 0 ? 531.5 : 110.5, width: 300, height: 200 };
      return { sheet: Math.floor(i / 2), cell: i % 2, box, turn: 0, scale: 1, content: box };
    });
    const opening = [];
    const renderer = {
      warmUp: vi.fn(async () => {}),
      openDocument: vi.fn(() => new Promise((resolve, reject) => opening.push(reject))),
    };
    const { bridge, ctx } = startPreviewPage({
      getPdfRenderer: async () => renderer,
      results: { GetSheetLayout: { sheetWidth: 595, sheetHeight: 842, dividers: [], placements } },
    });
    bridge.readInvoiceFile = vi.fn(async () => new Uint8Array([37]));
    const sheets = () => ctx.elements.pageList.querySelectorAll('.preview-sheet').length;
    fillQueue(ctx, Array.from({ length: count }, () => queueItem({ kind: 'pdf' })));
    for (let i = 0; i < 5; i += 1) await nextTurn();
    expect(ctx.services.preview.paintStats().pending).toBeGreaterThan(0);
    expect(sheets()).toBe(SHEETS_PER_TURN); // the rest waits while pages are being drawn
    // The pages fail (their cards stay, with the reason): nothing is being drawn any more.
    for (const reject of opening.splice(0)) reject(new Error('无效的 PDF 结构'));
    for (let i = 0; i < 5 && sheets() < SHEETS_PER_TURN + 2; i += 1) {
      await nextTurn();
      for (const reject of opening.splice(0)) reject(new Error('无效的 PDF 结构'));
    }
    expect(sheets()).toBe(SHEETS_PER_TURN + 2);
  });
});
