import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_ASPECT_RATIO,
  buildPreviewUnits,
  cutIntoSheets,
  slotCardData,
  zoomedIn,
  zoomedOut,
} from '../src/preview/sheets.js';
import { fitCardSize, fitCards, sheetMarkup } from '../src/preview/render.js';
import { fillQueue, pagesOf, queueItem, startPreviewPage } from './support/preview-fixtures.js';

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

function sheetSummary(list) {
  return Array.from(list.querySelectorAll('.preview-sheet')).map((sheet) => ({
    label: sheet.querySelector('.preview-sheet-label').textContent,
    orientation: sheet.querySelector('.a4-paper').dataset.orientation,
    landscape: sheet.querySelector('.a4-paper').classList.contains('landscape'),
    grid: sheet.querySelector('.sheet-grid').className,
    cells: Array.from(sheet.querySelectorAll('.sheet-cell')).map(
      (cell) => cell.querySelector('.invoice-card-label')?.textContent ?? null,
    ),
  }));
}

describe('cutting units into sheets', () => {
  it.each([
    ['dual', 3, [[0, 1], [2]], 'portrait', 'dual'],
    ['quad', 5, [[0, 1, 2, 3], [4]], 'landscape', 'quad'],
    ['quad', 4, [[0, 1, 2, 3]], 'landscape', 'quad'],
    ['single', 2, [[0], [1]], 'portrait', 'single'],
    ['', 2, [[0], [1]], 'portrait', 'single'],
    ['triple', 1, [[0]], 'portrait', 'single'],
    ['dual', 0, [], 'portrait', 'dual'],
  ])('%s with %i units', (mode, count, slots, orientation, sheetMode) => {
    const sheets = cutIntoSheets(count, mode);
    expect(sheets.map((s) => s.slotIndexes)).toEqual(slots);
    for (const sheet of sheets) expect(sheet).toMatchObject({ mode: sheetMode, orientation });
  });

  it('takes every page of ready items in order and skips items whose pages are unknown', () => {
    const two = queueItem({ pages: pagesOf('two.pdf', 2) });
    const failed = queueItem({ previewStatus: 'failed', pages: [] });
    const pending = queueItem({ previewStatus: 'pending' });
    const one = queueItem();
    const units = buildPreviewUnits([two, failed, pending, one]);
    expect(units.map((u) => [u.file, u.page.pageNo])).toEqual([[two, 1], [two, 2], [one, 1]]);
  });

  it('gives each card its label across sheets, type name, ratio and formatted amount', () => {
    const item = queueItem({ invoiceType: '14', invoiceAmount: 1234.5, invoiceNumber: '00123456', invoiceDate: '2025-01-02' });
    expect(slotCardData({ file: item, page: { width: 600, height: 400 } }, 6)).toEqual({
      label: '第 7 张',
      invoiceTypeText: '增值税电子专用发票',
      aspectRatio: 1.5,
      invoiceNumber: '00123456',
      invoiceDate: '2025-01-02',
      invoiceAmountText: '1,234.50',
    });
    const unknown = queueItem({ invoiceType: '', invoiceAmount: null });
    for (const page of [{ width: 0, height: 400 }, { width: 600, height: 0 }, {}, undefined]) {
      const card = slotCardData({ file: unknown, page }, 0);
      expect(card.aspectRatio).toBe(DEFAULT_ASPECT_RATIO);
      expect(card.invoiceTypeText).toBe('');
      expect(card.invoiceAmountText).toBe('');
    }
    expect(slotCardData({ file: queueItem({ invoiceType: '99' }), page: {} }, 0).invoiceTypeText).toBe('99');
  });
});

describe('sheet markup', () => {
  const units = [{ file: queueItem(), page: { width: 600, height: 400 } }];

  it('stops on a record that is not a sheet', () => {
    for (const bad of [null, 'dual', 3, { mode: 'dual' }, { mode: 'dual', slotIndexes: 'x' }]) {
      expect(() => sheetMarkup(bad, 0, units)).toThrow('预览页面数据无效');
    }
  });

  it('draws an unknown mode as two cells and an unknown orientation as portrait', () => {
    document.body.innerHTML = sheetMarkup({ mode: 'hexa', orientation: 'sideways', slotIndexes: [0] }, 0, units);
    expect(sheetSummary(document.body)).toEqual([
      { label: '第 1 页', orientation: 'portrait', landscape: false, grid: 'sheet-grid layout-2', cells: ['第 1 张', null] },
    ]);
  });

  it('escapes every text taken from the invoice', () => {
    const hostile = queueItem({
      invoiceType: '<img src=x onerror="alert(1)">',
      invoiceNumber: '<b>1</b>',
      invoiceDate: '"2025"&\'',
    });
    document.body.innerHTML = sheetMarkup({ mode: 'single', orientation: 'portrait', slotIndexes: [0] }, 0, [{ file: hostile, page: {} }]);
    expect(document.querySelector('img, b')).toBeNull();
    expect(document.querySelector('.invoice-card-type').textContent).toBe('<img src=x onerror="alert(1)">');
    expect(document.querySelector('.invoice-card-number').textContent).toBe('发票号码：<b>1</b>');
    expect(document.querySelector('.invoice-card-date').textContent).toBe('开票日期："2025"&\'');
  });

  it('shows placeholders for missing fields', () => {
    const bare = queueItem({ invoiceType: '', invoiceNumber: '', invoiceDate: '', invoiceAmount: null });
    document.body.innerHTML = sheetMarkup({ mode: 'single', orientation: 'portrait', slotIndexes: [0] }, 0, [{ file: bare, page: {} }]);
    const card = document.querySelector('.invoice-card');
    expect(card.dataset.aspectRatio).toBe(String(240 / 140));
    expect(Array.from(card.children, (el) => el.textContent)).toEqual([
      '发票',
      '发票号码：—开票日期：—',
      '占位示例',
      '价税合计（小写）¥ —第 1 张',
    ]);
    expect(card.querySelector('.invoice-card-qr')).not.toBeNull();
  });
});

describe('card fitting', () => {
  it.each([
    ['wide box, card limited by height', 300, 100, 1.5, 150, 100],
    ['tall box, card limited by width', 300, 400, 1.5, 300, 200],
    ['unknown ratio falls back to 240/140', 240, 400, 0, 240, 140],
    ['exact fit', 240, 140, 240 / 140, 240, 140],
  ])('%s', (_name, boxWidth, boxHeight, ratio, width, height) => {
    const size = fitCardSize(boxWidth, boxHeight, ratio);
    expect(size.width).toBeCloseTo(width, 6);
    expect(size.height).toBeCloseTo(height, 6);
  });

  it('sizes every card from one measured cell of its kind and scales it by the zoom', () => {
    const units = [
      { file: queueItem(), page: { width: 600, height: 400 } },
      { file: queueItem(), page: { width: 0, height: 0 } },
      { file: queueItem(), page: { width: 300, height: 600 } },
      { file: queueItem(), page: { width: 600, height: 400 } },
    ];
    document.body.innerHTML = sheetMarkup({ mode: 'dual', orientation: 'portrait', slotIndexes: [0, 1] }, 0, units)
      + sheetMarkup({ mode: 'dual', orientation: 'portrait', slotIndexes: [2] }, 1, units)
      + sheetMarkup({ mode: 'quad', orientation: 'landscape', slotIndexes: [3] }, 2, units);
    const cells = document.querySelectorAll('.sheet-cell');
    let reads = 0;
    Object.defineProperty(cells[0], 'clientWidth', { get: () => { reads += 1; return 360; } });
    Object.defineProperty(cells[0], 'clientHeight', { value: 200 });
    const firstPaper = document.querySelector('.a4-paper');
    Object.defineProperty(firstPaper.previousElementSibling, 'offsetTop', { value: 16 });
    Object.defineProperty(firstPaper, 'offsetTop', { value: 48 });
    Object.defineProperty(firstPaper, 'offsetHeight', { value: 508 });
    const cards = document.querySelectorAll('.invoice-card');

    expect(fitCards(document.body, 0.8)).toBe(3);
    expect(reads).toBe(1);
    expect(Array.from(cards, (card) => card.style.cssText)).toEqual([
      'width: 300px; height: 200px; transform: scale(0.8);',
      `width: ${200 * (240 / 140)}px; height: 200px; transform: scale(0.8);`,
      'width: 100px; height: 200px; transform: scale(0.8);',
      '', // the quad cell has no measurable size here
    ]);
    expect(document.body.style.getPropertyValue('--sheet-height-portrait')).toBe('540px');
  });
});

describe('zoom steps', () => {
  it('steps by a tenth with half-up rounding and stops at the bounds', () => {
    const down = [1];
    while (down.length < 7) down.push(zoomedOut(down.at(-1)));
    expect(down).toEqual([1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.5]);
    const up = [0.5];
    while (up.length < 7) up.push(zoomedIn(up.at(-1)));
    expect(up).toEqual([0.5, 0.6, 0.7, 0.8, 0.9, 1, 1]);
  });
});

describe('the preview pane on the page', () => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = startPreviewPage();
  });
  afterEach(nextTurn);

  function load(items) {
    fillQueue(page.ctx, items);
    page.ctx.services.preview.rebuildPreview();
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

  it('draws three invoices in "dual" on two sheets, the third card alone on the second', () => {
    const { elements, state } = page.ctx;
    load([queueItem(), queueItem(), queueItem()]);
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

  it('gives a two-page invoice two consecutive cards with its data', () => {
    const { elements } = page.ctx;
    const first = queueItem();
    const twoPages = queueItem({ name: 'two.pdf', pages: pagesOf('two.pdf', 2), invoiceNumber: '24440000000012345678' });
    load([first, twoPages]);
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
    expect(Array.from(open.children, (o) => o.textContent)).toEqual(['A4纸２张发票', 'A4纸１张发票', 'A4纸４张发票']);
    open.querySelector('[data-value="quad"]').click();
    expect(state.layoutMode).toBe('quad');
    await nextTurn();
    expect(sheetSummary(elements.pageList).map((s) => [s.landscape, s.orientation, s.grid, s.cells])).toEqual([
      [true, 'landscape', 'sheet-grid layout-4', ['第 1 张', '第 2 张', '第 3 张', '第 4 张']],
      [true, 'landscape', 'sheet-grid layout-4', ['第 5 张', null, null, null]],
    ]);
  });

  it('leaves out an invoice whose pages could not be read', () => {
    const { elements } = page.ctx;
    load([queueItem(), queueItem({ previewStatus: 'failed', pages: [], previewError: '读取失败' }), queueItem()]);
    expect(elements.pageList.querySelectorAll('.invoice-card')).toHaveLength(2);
    expect(elements.pageCount.textContent).toBe('共 1 页');
  });

  it('previews only what the filter tab shows, in its order', async () => {
    const { elements, state, services } = page.ctx;
    const unrecognizedA = queueItem({ recognitionStatus: 'unrecognized', invoiceNumber: '', invoiceType: '' });
    const unrecognizedB = queueItem({ recognitionStatus: 'unrecognized', invoiceNumber: '', invoiceType: '' });
    load([queueItem(), unrecognizedA, queueItem(), unrecognizedB]);
    expect(state.previewUnits).toHaveLength(4);
    state.queueFilter = 'unrecognized';
    services.queue.renderQueue();
    services.preview.rebuildPreview();
    expect(state.previewUnits.map((u) => u.file)).toEqual([unrecognizedA, unrecognizedB]);
    expect(elements.pageList.querySelectorAll('.invoice-card')).toHaveLength(2);
  });

  it('merges rebuild requests of one turn into one rebuild', async () => {
    const { services, state } = page.ctx;
    fillQueue(page.ctx, [queueItem()]);
    const toolbar = vi.spyOn(services.queue, 'renderToolbarState');
    services.preview.scheduleRebuild();
    services.preview.scheduleRebuild();
    services.preview.scheduleRebuild();
    expect(state.previewUnits).toHaveLength(0);
    await nextTurn();
    expect(state.previewUnits).toHaveLength(1);
    expect(toolbar).toHaveBeenCalledTimes(1);
    services.preview.scheduleRebuild();
    await nextTurn();
    expect(toolbar).toHaveBeenCalledTimes(2);
  });

  it('zooms with the header buttons without recomputing the sheets', () => {
    const { elements, state } = page.ctx;
    load([queueItem(), queueItem()]);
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
    load([queueItem({ pages: [{ width: 600, height: 400 }] })]);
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

  it('pans the preview box by dragging, but not from a control', () => {
    const { elements } = page.ctx;
    load([queueItem(), queueItem(), queueItem()]);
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

  it('empties the pane when the queue is cleared', () => {
    const { elements, services, state } = page.ctx;
    load([queueItem(), queueItem(), queueItem()]);
    services.files.clearFiles();
    expect(state.previewPages).toEqual([]);
    expect(elements.pageList.children).toHaveLength(0);
    expect(elements.emptyBox.hidden).toBe(false);
    expect(elements.pageCount.textContent).toBe('共 0 页');
  });
});
