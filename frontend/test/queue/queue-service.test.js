import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueueItem } from '../../src/queue/queue-model.js';
import { GUIDE_NUDGE_MS, RENDER_DELAY, renderDelay } from '../../src/queue/queue-service.js';
import { FIRST_TURN_ROWS, ROWS_PER_TURN } from '../../src/queue/table-view.js';
import { flush, startQueuePage, tableRows } from '../support/queue-page.js';

function invoice(name, fields = {}) {
  return Object.assign(createQueueItem(new File(['x'], name)), { recognitionStatus: 'ready', previewStatus: 'ready', ...fields });
}

function numbered(number, fields = {}) {
  return invoice(`${number}.pdf`, { invoiceNumber: number, invoiceDate: '2025-01-01', invoiceAmount: 10, invoiceType: '10', invoiceClass: '普票', invoiceKind: 'vat-normal', invoiceKindName: '增值税普票', ...fields });
}

// Drag events as the engine sends them; jsdom has no DragEvent, so the data transfer is attached.
function dragEvent(type, target, transfer) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: transfer });
  Object.assign(event, { clientX: 5, clientY: 5 });
  target.dispatchEvent(event);
  return event;
}

function fakeTransfer() {
  const data = {};
  return { types: [], data, effectAllowed: '', dropEffect: '', setData: (k, v) => (data[k] = v), setDragImage: vi.fn() };
}

function rowFor(item) {
  return Array.from(document.querySelectorAll('#queue .queue-row')).find((row) => row.dataset.id === item.localFileId);
}

/** Drags the row of `source` over the row of `target` and lets go. */
async function dragOnto(source, target) {
  const transfer = fakeTransfer();
  dragEvent('dragstart', rowFor(source), transfer);
  const over = dragEvent('dragover', rowFor(target), transfer);
  dragEvent('drop', rowFor(source), transfer);
  dragEvent('dragend', rowFor(source), transfer);
  await flush();
  return { over, transfer };
}

describe('queue table', () => {
  let page;
  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = startQueuePage();
    await flush();
  });
  afterEach(() => vi.restoreAllMocks());

  function show(items, filter = 'all') {
    page.ctx.state.queueItems.push(...items);
    page.ctx.state.queueFilter = filter;
    page.ctx.services.queue.renderQueue();
  }

  it('shows the empty-queue card with its four features and hides the header', () => {
    expect(document.querySelector('#queue .queue-empty-title').textContent).toBe('本地处理，打印不连网');
    expect(Array.from(document.querySelectorAll('#queue .queue-empty-features b'), (b) => b.textContent)).toEqual([
      '批量一键打印',
      '自动去重排序',
      '智能省纸50%',
      '无广告无弹窗',
    ]);
    expect(document.querySelector('.invoice-area').classList.contains('is-empty')).toBe(true);
  });

  it('writes the nine cells, escaping names and formatting amounts', () => {
    show([
      numbered('12345678901234567890', { name: '<b>甲</b>.pdf', invoiceClass: '专票', invoiceAmount: 1234.5, amountExclTax: 1234.5, invoiceDate: '2025-06-16' }),
      invoice('扫描.png', { recognitionStatus: 'unrecognized' }),
      numbered('25119110000000000001', { name: '车票.pdf', invoiceKind: 'railway', invoiceKindName: '火车票', invoiceAmount: null, totalAmount: 553 }),
    ]);
    expect(tableRows()).toEqual([
      ['1', '<b>甲</b>.pdf', '专票', '567890', '2025-06-16', '1,234.50元未税', '', '正常'], // the QR code's amount of an old-style invoice, before tax
      ['2', '扫描.png', '--', '--', '--', '--', '', '未识别'],
      ['3', '车票.pdf', '火车票', '000001', '2025-01-01', '553.00元', '', '正常'],
    ]);
    const row = document.querySelector('#queue .queue-row');
    expect(row.querySelector('.queue-cell--name').getAttribute('title')).toBe('<b>甲</b>.pdf');
    expect(row.querySelector('b')).toBeNull();
    expect(row.getAttribute('draggable')).toBe('true');
    expect(row.querySelector('.queue-drag-handle').dataset.tip).toBe('拖动调整打印顺序');
    expect(row.querySelector('.queue-delete-btn').textContent).toBe('删除');
    expect(document.getElementById('file-count').textContent).toBe('3');
  });

  it('marks every copy of a duplicated number, but no row in the dedup view', () => {
    show([numbered('A'), numbered('B'), numbered('A')]);
    expect(tableRows().map((cells) => cells[7])).toEqual(['重复', '正常', '重复']);
    expect(Array.from(document.querySelectorAll('#queue .queue-row'), (r) => r.classList.contains('is-duplicate'))).toEqual([true, false, true]);
    page.ctx.services.queue.selectFilter('dedup');
    expect(tableRows().map((cells) => cells[7])).toEqual(['正常', '正常']);
    expect(document.querySelectorAll('#queue .is-duplicate')).toHaveLength(0);
  });

  it('dims finished incomplete rows, says 处理中 while reading and adds the error line of a failed preview', () => {
    show([
      numbered('A', { invoiceAmount: null }),
      numbered('B', { recognitionStatus: 'recognizing' }),
      numbered('B'),
      numbered('C', { previewStatus: 'failed', previewError: 'Invalid PDF structure.' }),
      invoice('pending.pdf', { recognitionStatus: 'pending' }),
    ]);
    const rows = document.querySelectorAll('#queue .queue-row');
    expect(tableRows().map((cells) => cells[7])).toEqual(['正常', '处理中', '重复', '预览失败', '处理中']);
    expect(rows[0].classList.contains('is-dimmed')).toBe(true);
    expect(rows[4].classList.contains('is-dimmed')).toBe(false);
    const error = rows[3].querySelector('.queue-row-error');
    expect(error.textContent).toBe('预览失败：Invalid PDF structure.');
    expect(error.getAttribute('title')).toBe('Invalid PDF structure.');
    expect(rows[0].querySelector('.queue-row-error')).toBeNull();
  });

  it.each([
    ['dedup', invoice('u.png', { recognitionStatus: 'unrecognized' }), '去重后无有效发票'],
    ['unrecognized', numbered('A'), '当前筛选暂无发票'],
  ])('an empty %s view shows its tip', (filter, only, tip) => {
    show([only], filter);
    expect(document.querySelector('#queue .queue-filter-empty').textContent).toBe(tip);
    expect(page.ctx.services.queue.visibleItems()).toEqual([]);
    expect(document.querySelector('.invoice-area').classList.contains('is-empty')).toBe(false);
  });

  it('keeps the elements of unchanged rows and updates the changed ones in place', async () => {
    // Without the guide's nudge, which rebuilds the first row while it plays.
    page = startQueuePage({ guideDone: true });
    await flush();
    const [a, b, c] = ['A', 'B', 'C'].map((n) => numbered(n, { recognitionStatus: 'recognizing' }));
    show([a, b, c]);
    const [rowA, rowB, rowC] = [a, b, c].map(rowFor);
    b.recognitionStatus = 'ready';
    page.ctx.services.queue.renderQueue();
    expect(rowFor(a)).toBe(rowA);
    expect(rowFor(c)).toBe(rowC);
    expect(rowFor(b)).toBe(rowB);
    expect(tableRows().map((cells) => cells[7])).toEqual(['处理中', '正常', '处理中']);
    expect(rowB.querySelector('.queue-status').className).toBe('queue-status is-ok');
    page.ctx.state.queueItems.reverse();
    page.ctx.services.queue.renderQueue();
    expect(tableRows().map((cells) => cells[0] + cells[1])).toEqual(['1C.pdf', '2B.pdf', '3A.pdf']);
    expect(document.querySelectorAll('#queue .queue-row')).toHaveLength(3);
    // A row that only moved keeps its element; its number follows the new place.
    expect(rowFor(c)).toBe(rowC);
  });

  it('fills the table of a large batch a slice of rows per turn, in order, and a change meanwhile is not lost', async () => {
    const count = FIRST_TURN_ROWS + 2 * ROWS_PER_TURN + 5;
    const items = Array.from({ length: count }, (_, i) => numbered(String(100000 + i)));
    show(items);
    // The first rows of an empty table get a frame of their own; the later slices follow a turn each.
    expect(document.querySelectorAll('#queue .queue-row')).toHaveLength(FIRST_TURN_ROWS);
    await flush();
    expect(document.querySelectorAll('#queue .queue-row')).toHaveLength(FIRST_TURN_ROWS);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(page.ctx.elements.fileCount.textContent).toBe(String(count));
    items[count - 1].invoiceDate = '2025-12-31';
    items[0].invoiceDate = '2025-02-02';
    await flush();
    await flush();
    const rows = tableRows();
    expect(rows.map((cells) => cells[0])).toEqual(items.map((_, i) => String(i + 1)));
    expect(rows.map((cells) => cells[1])).toEqual(items.map((item) => item.name));
    expect([rows[0][4], rows[count - 1][4]]).toEqual(['2025-02-02', '2025-12-31']);
  });

  it('removing the only item shows the empty card and disables the outputs', () => {
    show([numbered('A')]);
    page.ctx.services.queue.announceChange();
    expect(page.ctx.elements.printButton.disabled).toBe(false);
    document.querySelector('#queue .queue-delete-btn').click();
    expect(page.ctx.state.queueItems).toEqual([]);
    expect(document.querySelector('#queue .queue-empty')).not.toBeNull();
    expect([page.ctx.elements.downloadButton, page.ctx.elements.printButton, page.ctx.elements.exportDataButton].map((b) => b.disabled)).toEqual([true, true, true]);
    expect(page.ctx.elements.clearButton.classList.contains('has-files')).toBe(false);
  });

  it('removing an item in a filtered view removes that item from the queue and releases its bytes in the backend', async () => {
    const items = [numbered('A'), invoice('u.png', { recognitionStatus: 'unrecognized', backendFileId: 'id-u' }), numbered('B')];
    show(items, 'unrecognized');
    document.querySelector('#queue .queue-delete-btn').click();
    expect(page.ctx.state.queueItems).toEqual([items[0], items[2]]);
    await flush();
    expect(page.callsOf('ReleaseInvoiceFiles')).toEqual([[['id-u']]]);
  });
});

describe('render scheduling', () => {
  let page;
  beforeEach(async () => {
    page = startQueuePage();
    await flush();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('merges requests into one render per 100 ms', () => {
    const queue = page.ctx.services.queue;
    const spy = vi.spyOn(page.ctx.elements.fileCount, 'textContent', 'set');
    queue.scheduleQueueRender();
    queue.scheduleQueueRender();
    vi.advanceTimersByTime(RENDER_DELAY - 1);
    queue.scheduleQueueRender();
    expect(spy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(spy).toHaveBeenCalledTimes(1);
    queue.scheduleQueueRender();
    vi.advanceTimersByTime(RENDER_DELAY);
    expect(spy).toHaveBeenCalledTimes(2);
  });

  it('merges a large queue\'s renders for longer, up to 300 ms', () => {
    expect([10, 300, 600, 900, 5000].map(renderDelay)).toEqual([100, 100, 200, 300, 300]);
    const queue = page.ctx.services.queue;
    page.ctx.state.queueItems.push(...Array.from({ length: 600 }, (_, i) => numbered(String(i))));
    const spy = vi.spyOn(page.ctx.elements.fileCount, 'textContent', 'set');
    queue.scheduleQueueRender();
    vi.advanceTimersByTime(199);
    expect(spy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(spy).toHaveBeenCalledTimes(1);
  });

  it('flush renders at once and cancels the pending request', () => {
    const queue = page.ctx.services.queue;
    const spy = vi.spyOn(page.ctx.elements.fileCount, 'textContent', 'set');
    queue.scheduleQueueRender();
    queue.flushQueueRender();
    expect(spy).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(RENDER_DELAY * 3);
    expect(spy).toHaveBeenCalledTimes(1);
  });
});

describe('toolbar state', () => {
  it.each([
    ['empty queue', {}, 0, [true, '下载PDF'], [true, '一键打印'], [true, '导出表格'], true],
    ['idle queue', {}, 1, [false, '下载PDF'], [false, '一键打印'], [false, '导出表格'], false],
    ['uploading', { isUploading: true }, 1, [false, '下载PDF'], [false, '一键打印'], [true, '导出表格'], false],
    ['recognising', { isRecognizing: true }, 1, [false, '下载PDF'], [false, '一键打印'], [false, '导出表格'], true],
    ['downloading', { isDownloading: true }, 1, [true, '生成中...'], [true, '一键打印'], [true, '导出表格'], false],
    ['printing', { isPrinting: true }, 1, [true, '下载PDF'], [true, '打印中...'], [true, '导出表格'], false],
    ['exporting', { isExporting: true }, 1, [true, '下载PDF'], [true, '一键打印'], [true, '导出中...'], false],
  ])('%s', async (_, flags, count, download, print, exportData, selectsDisabled) => {
    const { ctx } = startQueuePage();
    await flush();
    Object.assign(ctx.state, flags);
    for (let i = 0; i < count; i += 1) ctx.state.queueItems.push(numbered(`N${i}`));
    ctx.services.queue.announceChange();
    const look = (button) => [button.disabled, button.textContent.trim()];
    expect(look(ctx.elements.downloadButton)).toEqual(download);
    expect(look(ctx.elements.printButton)).toEqual(print);
    expect(look(ctx.elements.exportDataButton)).toEqual(exportData);
    expect(ctx.elements.sortField.disabled).toBe(selectsDisabled);
    expect(ctx.elements.unrecognizedPlacement.disabled).toBe(selectsDisabled);
  });
});

describe('summary, tabs and sorting', () => {
  let page;
  beforeEach(async () => {
    page = startQueuePage();
    await flush();
  });

  const text = (id) => document.getElementById(id).textContent;

  it('counts 001, 002, 001, 003 and shows the duplicate badge only when every item is done', () => {
    const items = [numbered('001', { invoiceClass: '专票', invoiceAmount: 100 }), numbered('002', { invoiceAmount: 0.5 }), numbered('001', { invoiceClass: '专票', invoiceAmount: 100 }), numbered('003', { invoiceType: '14' })];
    const pending = invoice('later.pdf', { recognitionStatus: 'recognizing' });
    page.ctx.state.queueItems.push(...items, pending);
    page.ctx.services.queue.renderQueue();
    expect([text('file-count'), text('dedup-count'), text('unrecognized-count')]).toEqual(['5', '3', '0']);
    expect(page.ctx.elements.summaryProgress.innerHTML).toBe('解析中 <b>4</b>/<b>5</b>');
    expect(page.ctx.elements.summaryDuplicate.hidden).toBe(true);

    pending.recognitionStatus = 'unrecognized';
    page.ctx.services.queue.renderQueue();
    expect(page.ctx.elements.summaryProgress.hidden).toBe(true);
    expect(page.ctx.elements.summaryDuplicate.hidden).toBe(false);
    expect(page.ctx.elements.summaryDuplicate.textContent).toBe('1重复');
    expect(text('unrecognized-count')).toBe('1');
    expect([text('recognized-count'), text('recognized-amount')]).toEqual(['4', '210.50元']);
    expect([text('normal-count'), text('normal-amount')]).toEqual(['2', '10.50元']);
    expect([text('special-count'), text('special-amount')]).toEqual(['2', '200.00元']);

    page.ctx.services.queue.selectFilter('unrecognized');
    expect([text('recognized-count'), text('recognized-amount'), text('normal-amount'), text('special-amount')]).toEqual(['0', '0.00元', '0.00元', '0.00元']);
    expect(text('file-count')).toBe('5');
    expect(page.ctx.elements.summaryDuplicate.hidden).toBe(true);
  });

  it('hides the progress area for an empty queue', () => {
    page.ctx.services.queue.renderUploadState();
    expect(page.ctx.elements.summaryExtra.hidden).toBe(true);
  });

  it('tab clicks are ignored while recognising, and mark exactly one tab active otherwise', async () => {
    page.ctx.state.queueItems.push(numbered('A'), invoice('u.png', { recognitionStatus: 'unrecognized' }));
    page.ctx.state.isRecognizing = true;
    const [, dedupTab, unrecognizedTab] = page.ctx.elements.invoiceTabs;
    unrecognizedTab.click();
    expect(page.ctx.state.queueFilter).toBe('all');
    page.ctx.state.isRecognizing = false;
    unrecognizedTab.click();
    expect(page.ctx.state.queueFilter).toBe('unrecognized');
    expect(tableRows().map((cells) => cells[1])).toEqual(['u.png']);
    expect(page.ctx.elements.invoiceTabs.map((tab) => tab.classList.contains('is-active'))).toEqual([false, false, true, false, false]);
    dedupTab.click();
    expect(page.ctx.elements.invoiceTabs.map((tab) => tab.classList.contains('is-active'))).toEqual([false, true, false, false, false]);
  });

  it('a change of either select sorts the queue and publishes the visible list; the update lock ignores it', async () => {
    const rebuild = vi.fn();
    page.ctx.bus.on('queue:visible', rebuild);
    const late = numbered('1', { invoiceDate: '2025-05-01' });
    const early = numbered('2', { invoiceDate: '2025-01-01' });
    const unknown = invoice('u.png', { recognitionStatus: 'unrecognized' });
    page.ctx.state.queueItems.push(unknown, late, early);
    const placement = page.ctx.elements.unrecognizedPlacement;

    page.ctx.state.updater.updating = true;
    placement.value = 'top';
    placement.dispatchEvent(new Event('change'));
    expect(page.ctx.state.queueItems).toEqual([unknown, late, early]);
    expect(rebuild).not.toHaveBeenCalled();

    page.ctx.state.updater.updating = false;
    placement.dispatchEvent(new Event('change'));
    expect(page.ctx.state.queueItems).toEqual([unknown, early, late]);
    expect(tableRows().map((cells) => cells[0] + cells[1])).toEqual(['1u.png', '22.pdf', '31.pdf']);
    expect(rebuild).toHaveBeenCalledWith([unknown, early, late]);

    placement.value = 'bottom';
    placement.dispatchEvent(new Event('change'));
    expect(page.ctx.state.queueItems).toEqual([early, late, unknown]);
  });

  it('the kind select offers the kinds present, narrows the list and its totals, and shows every kind again once its last invoice is gone', async () => {
    const rebuild = vi.fn();
    page.ctx.bus.on('queue:visible', rebuild);
    const { state, elements, services } = page.ctx;
    const vat = numbered('001', { invoiceClass: '专票', invoiceKind: 'vat-special', invoiceKindName: '增值税专票', invoiceAmount: 100 });
    const train = numbered('002', { invoiceKind: 'railway', invoiceKindName: '火车票', invoiceAmount: null, totalAmount: 553 });
    const train2 = numbered('003', { invoiceKind: 'railway', invoiceKindName: '火车票', invoiceAmount: null, totalAmount: 47 });
    const unread = invoice('u.png', { recognitionStatus: 'unrecognized' });
    const select = elements.kindFilter;
    expect(select.disabled).toBe(true);
    services.queue.addItems([train, unread, vat, train2]);
    await flush();
    const list = Array.from(document.querySelectorAll('.custom-select-options')).find((l) => l.querySelector('[data-value="railway"]'));
    expect(Array.from(list.children, (o) => [o.dataset.value, o.textContent])).toEqual([['', '全部种类'], ['vat-special', '增值税专票'], ['railway', '火车票']]);
    expect(select.disabled).toBe(false);

    const choose = (value) => {
      select.parentElement.querySelector('.custom-select-trigger').click();
      list.querySelector(`[data-value="${value}"]`).click();
    };
    state.updater.updating = true;
    choose('railway');
    expect(state.kindFilter).toBe('');
    state.updater.updating = false;
    choose('railway');
    expect(state.kindFilter).toBe('railway');
    expect(tableRows().map((cells) => cells[1])).toEqual(['002.pdf', '003.pdf']);
    expect([text('recognized-count'), text('recognized-amount'), text('special-count')]).toEqual(['2', '600.00元', '0']);
    expect(rebuild).toHaveBeenLastCalledWith([train, train2]);
    // The tabs still count the whole queue.
    expect(text('file-count')).toBe('4');

    services.queue.removeItem(train.localFileId);
    expect(state.kindFilter).toBe('railway');
    services.queue.removeItem(train2.localFileId);
    await flush();
    expect(state.kindFilter).toBe('');
    expect(Array.from(list.children, (o) => o.dataset.value)).toEqual(['', 'vat-special']);
    expect(select.parentElement.querySelector('.custom-select-value').textContent).toBe('全部种类');
    expect(tableRows().map((cells) => cells[1])).toEqual(['u.png', '001.pdf']);
    expect(rebuild).toHaveBeenLastCalledWith([unread, vat]);
  });

  it('shows each row\'s expense category, and the category select narrows the list together with the kind select', async () => {
    const rebuild = vi.fn();
    page.ctx.bus.on('queue:visible', rebuild);
    const { state, elements, services } = page.ctx;
    const meal = numbered('001', { expenseCategory: '餐饮', invoiceAmount: 100 });
    const toll = numbered('002', { invoiceKind: 'toll', invoiceKindName: '通行费', expenseCategory: '交通', invoiceAmount: 20 });
    const train = numbered('003', { invoiceKind: 'railway', invoiceKindName: '火车票', expenseCategory: '交通', invoiceAmount: 50 });
    const unread = invoice('u.png', { recognitionStatus: 'unrecognized' });
    services.queue.addItems([meal, unread, toll, train]);
    await flush();
    const category = (item) => rowFor(item).querySelector('.queue-cell--category').textContent;
    expect([category(meal), category(toll), category(unread)]).toEqual(['餐饮', '交通', '--']);
    const list = Array.from(document.querySelectorAll('.custom-select-options')).find((l) => l.querySelector('[data-value="交通"]'));
    // The usual order (交通 before 餐饮), whatever the queue's.
    expect(Array.from(list.children, (o) => [o.dataset.value, o.textContent])).toEqual([['', '全部类别'], ['交通', '交通'], ['餐饮', '餐饮']]);
    const choose = (value) => {
      elements.categoryFilter.parentElement.querySelector('.custom-select-trigger').click();
      list.querySelector(`[data-value="${value}"]`).click();
    };
    choose('交通');
    expect(state.categoryFilter).toBe('交通');
    expect(tableRows().map((cells) => cells[1])).toEqual(['002.pdf', '003.pdf']);
    expect([text('recognized-count'), text('recognized-amount')]).toEqual(['2', '70.00元']);
    expect(rebuild).toHaveBeenLastCalledWith([toll, train]);
    services.queue.selectKind('railway');
    expect(tableRows().map((cells) => cells[1])).toEqual(['003.pdf']);
    services.queue.selectKind('');
    choose('');
    expect(tableRows()).toHaveLength(4);

    // A category that comes in later updates the row in place.
    meal.expenseCategory = '住宿';
    services.queue.flushQueueRender();
    expect(category(meal)).toBe('住宿');

    services.queue.removeItem(toll.localFileId);
    services.queue.removeItem(train.localFileId);
    await flush();
    expect(state.categoryFilter).toBe('');
    expect(Array.from(list.children, (o) => o.dataset.value)).toEqual(['', '住宿']);
    expect(tableRows().map((cells) => cells[1])).toEqual(['001.pdf', 'u.png']);
  });

  it('with "keep" the order from dragging survives a change of the sort field', async () => {
    const a = numbered('1', { invoiceDate: '2025-01-01' });
    const b = numbered('2', { invoiceDate: '2025-02-01' });
    page.ctx.state.queueItems.push(a, b);
    page.ctx.services.queue.renderQueue();
    await dragOnto(a, b);
    expect(page.ctx.state.queueItems).toEqual([b, a]);
    page.ctx.elements.unrecognizedPlacement.value = 'keep';
    page.ctx.elements.sortField.value = 'type-date';
    page.ctx.elements.sortField.dispatchEvent(new Event('change'));
    expect(page.ctx.state.queueItems).toEqual([b, a]);
  });
});

describe('dragging rows', () => {
  let page;
  beforeEach(async () => {
    page = startQueuePage();
    await flush();
  });

  it('moving the first of three over the third makes it the third and renumbers at once', async () => {
    const [a, b, c] = ['A', 'B', 'C'].map((n) => numbered(n));
    page.ctx.state.queueItems.push(a, b, c);
    page.ctx.services.queue.renderQueue();
    const transfer = fakeTransfer();
    const start = dragEvent('dragstart', rowFor(a), transfer);
    expect(start.defaultPrevented).toBe(false);
    expect(transfer.data['text/plain']).toBe(a.localFileId);
    expect(transfer.effectAllowed).toBe('move');
    expect(page.ctx.state.dragFileId).toBe(a.localFileId);
    expect(document.body.classList.contains('is-queue-dragging')).toBe(true);
    await flush();
    expect(rowFor(a).classList.contains('is-dragging')).toBe(true);

    // Over its own row nothing happens.
    dragEvent('dragover', rowFor(a), transfer);
    expect(page.ctx.state.dragDirty).toBe(false);

    const over = dragEvent('dragover', rowFor(c), transfer);
    expect(over.defaultPrevented).toBe(true);
    expect(page.ctx.state.queueItems).toEqual([b, c, a]);
    expect(tableRows().map((cells) => cells[0] + cells[1])).toEqual(['1B.pdf', '2C.pdf', '3A.pdf']);
    expect(rowFor(c).classList.contains('is-drop-after')).toBe(true);

    // Back over B from below: the marker goes above it.
    dragEvent('dragover', rowFor(b), transfer);
    expect(page.ctx.state.queueItems).toEqual([a, b, c]);
    expect(rowFor(b).classList.contains('is-drop-before')).toBe(true);
    expect(document.querySelectorAll('#queue .is-drop-after')).toHaveLength(0);

    dragEvent('dragover', rowFor(c), transfer);
    const drop = dragEvent('drop', document.body, transfer);
    expect(drop.defaultPrevented).toBe(true);
    dragEvent('dragend', rowFor(a), transfer);
    expect(page.ctx.state.dragFileId).toBeNull();
    expect(document.body.classList.contains('is-queue-dragging')).toBe(false);
    expect(document.querySelectorAll('#queue .is-dragging, #queue .is-drop-after, #queue .is-drop-before')).toHaveLength(0);
    expect(tableRows().map((cells) => cells[0] + cells[1])).toEqual(['1B.pdf', '2C.pdf', '3A.pdf']);
  });

  it('takes positions in the whole queue, not in the visible list', async () => {
    const items = [numbered('1'), invoice('2.png', { recognitionStatus: 'unrecognized' }), numbered('3'), numbered('4'), invoice('5.png', { recognitionStatus: 'unrecognized' })];
    page.ctx.state.queueItems.push(...items);
    page.ctx.services.queue.selectFilter('unrecognized');
    await dragOnto(items[4], items[1]);
    expect(page.ctx.state.queueItems.map((item) => item.name)).toEqual(['1.pdf', '5.png', '2.png', '3.pdf', '4.pdf']);
    expect(tableRows().map((cells) => cells[0] + cells[1])).toEqual(['15.png', '22.png']);
  });

  it('does not rebuild the table while a row is dragged', async () => {
    const [a, b] = [numbered('A'), numbered('B')];
    page.ctx.state.queueItems.push(a, b);
    page.ctx.services.queue.renderQueue();
    const row = rowFor(a);
    dragEvent('dragstart', row, fakeTransfer());
    a.invoiceDate = '2025-03-03';
    page.ctx.services.queue.flushQueueRender();
    expect(rowFor(a)).toBe(row);
    expect(row.querySelector('.queue-cell--date').textContent).not.toBe('2025-03-03');
    dragEvent('dragend', row, fakeTransfer());
    expect(row.querySelector('.queue-cell--date').textContent).toBe('2025-03-03');
  });
});

describe('drag-order guide', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('highlights the hint and nudges the first row once, until the first reorder', async () => {
    let now = 1000;
    const page = startQueuePage();
    await flush();
    const hint = document.querySelector('.queue-drag-hint');
    const a = numbered('A');
    page.ctx.state.queueItems.push(a);
    page.ctx.services.queue.renderQueue();
    expect(hint.classList.contains('is-highlighted')).toBe(false);

    const b = numbered('B');
    page.ctx.state.queueItems.push(b);
    const nowSpy = vi.spyOn(Date, 'now').mockImplementation(() => now);
    page.ctx.services.queue.renderQueue();
    expect(hint.classList.contains('is-highlighted')).toBe(true);
    expect(rowFor(a).classList.contains('is-guide-hint')).toBe(true);
    // Kept while it plays, the row's nudge simply plays on; a row made anew meanwhile (here the
    // table emptied by a filter and filled again) carries on from where it was.
    now += 300;
    const hinted = rowFor(a);
    page.ctx.services.queue.renderQueue();
    expect(rowFor(a)).toBe(hinted);
    expect(hinted.classList.contains('is-guide-hint')).toBe(true);
    page.ctx.services.queue.selectFilter('unrecognized');
    page.ctx.services.queue.selectFilter('all');
    expect(rowFor(a)).not.toBe(hinted);
    expect(rowFor(a).classList.contains('is-guide-hint')).toBe(true);
    expect(rowFor(a).style.getPropertyValue('--queue-nudge-offset')).toBe('-300ms');
    now += GUIDE_NUDGE_MS;
    page.ctx.services.queue.renderQueue();
    expect(rowFor(a).classList.contains('is-guide-hint')).toBe(false);
    nowSpy.mockRestore();

    await dragOnto(a, b);
    expect(page.callsOf('MarkQueueDragGuideDone')).toEqual([[]]);
    expect(hint.classList.contains('is-highlighted')).toBe(false);
    await dragOnto(a, b);
    expect(page.callsOf('MarkQueueDragGuideDone')).toHaveLength(1);
  });

  it('a drag that moves nothing leaves the guide due', async () => {
    const page = startQueuePage();
    await flush();
    const [a, b] = [numbered('A'), numbered('B')];
    page.ctx.state.queueItems.push(a, b);
    page.ctx.services.queue.renderQueue();
    await dragOnto(a, a);
    expect(page.callsOf('MarkQueueDragGuideDone')).toEqual([]);
    expect(document.querySelector('.queue-drag-hint').classList.contains('is-highlighted')).toBe(true);
  });

  it('a guide already done never highlights', async () => {
    const page = startQueuePage({ guideDone: true });
    await flush();
    page.ctx.state.queueItems.push(numbered('A'), numbered('B'));
    page.ctx.services.queue.renderQueue();
    expect(document.querySelector('.queue-drag-hint').classList.contains('is-highlighted')).toBe(false);
    expect(document.querySelector('#queue .is-guide-hint')).toBeNull();
  });

  it('a failed read counts as not done; a failed write keeps it done for this run', async () => {
    const page = startQueuePage({
      operations: {
        IsQueueDragGuideDone: () => { throw new Error('引导状态接口未就绪，请重启应用'); },
        MarkQueueDragGuideDone: () => { throw new Error('写入失败'); },
      },
    });
    await flush();
    expect(console.error).toHaveBeenCalledWith('[queue] 读取新手引导状态失败:', expect.any(Error));
    const [a, b] = [numbered('A'), numbered('B')];
    page.ctx.state.queueItems.push(a, b);
    page.ctx.services.queue.renderQueue();
    expect(document.querySelector('.queue-drag-hint').classList.contains('is-highlighted')).toBe(true);
    await dragOnto(a, b);
    await flush();
    expect(console.error).toHaveBeenCalledWith('[queue] 记录新手引导状态失败:', expect.any(Error));
    expect(page.ctx.services.queue.isDragGuideDone()).toBe(true);
    expect(document.querySelector('.queue-drag-hint').classList.contains('is-highlighted')).toBe(false);
  });
});

describe('progress while recognising', () => {
  it('shows the count at once, and leaves later counts to the pending render', async () => {
    const page = startQueuePage();
    await flush();
    vi.useFakeTimers();
    const { state, services, elements } = page.ctx;
    const items = [numbered('A', { recognitionStatus: 'recognizing' }), numbered('B', { recognitionStatus: 'recognizing' })];
    state.queueItems.push(...items);
    items[0].recognitionStatus = 'ready';
    services.queue.renderUploadState();
    expect(elements.summaryProgress.textContent).toBe('解析中 1/2');
    services.queue.scheduleQueueRender();
    items[1].recognitionStatus = 'ready';
    services.queue.renderUploadState();
    expect(elements.summaryProgress.textContent).toBe('解析中 1/2');
    vi.advanceTimersByTime(RENDER_DELAY);
    expect(elements.summaryProgress.hidden).toBe(true);
    vi.useRealTimers();
  });
});
