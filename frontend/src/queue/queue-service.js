// The invoice queue: owns the list's order and filter, renders the table (coalesced while
// recognition runs) and the summary, and publishes on the page's event bus
//   'queue:visible' with the visible list whenever the preview should lay it out again, and
//   'queue:changed' whenever the queue's size or its loading/recognition flags changed.
import './queue.css';
import { afterNextFrame } from '../base/frames.js';
import { filterByCategory, filterByKind, filterQueue } from './filters-totals.js';
import { createDragGuide } from './drag-guide.js';
import { createSummaryView } from './summary-view.js';
import { renderQueueTable } from './table-view.js';
import { knownFilter, renderCategoryFilter, renderKindFilter, renderSortControls, sortedByControls } from './sort-filter.js';
import { removeQueueItem, wireRowRemoval } from './removal.js';
import { wireQueueDrag } from './drag.js';

export { GUIDE_NUDGE_MS } from './drag-guide.js';
export const RENDER_DELAY = 100;

/**
 * How long renders are merged for a queue of `count` items: 100 ms, longer for a large one, whose
 * every render costs more, so that a batch of a thousand is not spent on redrawing its progress.
 */
export function renderDelay(count) {
  return Math.min(3 * RENDER_DELAY, Math.max(RENDER_DELAY, Math.round(count / 3)));
}

export function createQueueService({ state, elements, apis, bus, now = () => Date.now() }) {
  const table = elements.queue;
  const win = table.ownerDocument.defaultView;
  const guide = createDragGuide({ apis, now });
  const summary = createSummaryView({ state, elements });
  let renderTimer = null;
  let stopContinuing = null;

  /** The items the current tab, kind and category show, in queue order. */
  function visibleItems() {
    const byKind = filterByKind(filterQueue(state.queueItems, state.queueFilter), state.kindFilter);
    return filterByCategory(byKind, state.categoryFilter);
  }

  function renderQueue() {
    const visible = visibleItems();
    elements.fileCount.textContent = String(state.queueItems.length);
    summary.render(visible);
    // A rebuild would drop the row being dragged; the drag's end renders instead.
    if (state.dragFileId) return;
    stopContinuing?.();
    stopContinuing = null;
    const firstRows = !table.querySelector(':scope > .queue-row');
    // A large batch's rows are made a slice per turn; the next slice follows at once, except
    // after the first rows of an empty table, which get a frame of their own: that frame also
    // lays the table out in place of the empty state.
    if (!renderQueueTable({ state, elements, guide }, visible)) {
      const next = () => {
        stopContinuing = null;
        renderQueue();
      };
      if (firstRows) {
        stopContinuing = afterNextFrame(win, next);
      } else {
        const timer = setTimeout(next, 0);
        stopContinuing = () => clearTimeout(timer);
      }
    }
  }

  function scheduleQueueRender() {
    if (renderTimer) return;
    renderTimer = setTimeout(() => {
      renderTimer = null;
      renderQueue();
    }, renderDelay(state.queueItems.length));
  }

  function flushQueueRender() {
    if (renderTimer) {
      clearTimeout(renderTimer);
      renderTimer = null;
    }
    renderQueue();
  }

  function renderUploadState() {
    elements.clearButton.classList.toggle('has-files', state.queueItems.length > 0);
    // A pending render refreshes the progress within 100 ms. Showing every recognised item at
    // once would draw a new frame per item, and in this web view each frame costs about 20 ms of
    // processor time, which a batch of hundreds of invoices then spends on the counter alone.
    if (!renderTimer) summary.renderProgress(visibleItems());
  }

  /** The queue's size or flags changed: its own controls follow, and the bus tells the rest. */
  function announceChange() {
    renderSortControls(state, elements);
    // The last invoice of the chosen kind or category is gone: the list shows all of them again.
    const kindReset = renderKindFilter(state, elements);
    if (renderCategoryFilter(state, elements) || kindReset) {
      renderQueue();
      publishVisible();
    }
    bus.emit('queue:changed');
  }

  function publishVisible() {
    bus.emit('queue:visible', visibleItems());
  }

  function applySort() {
    if (state.queueItems.length === 0) return;
    state.queueItems = sortedByControls(state, elements);
    renderQueue();
    announceChange();
    publishVisible();
  }

  /**
   * A batch is read: the queue is sorted and its table drawn once (a pending render is dropped),
   * and the preview hears of it after the frame that moves the rows, so that the two are not laid
   * out in one frame.
   */
  function finishBatch() {
    if (renderTimer) {
      clearTimeout(renderTimer);
      renderTimer = null;
    }
    if (state.queueItems.length > 0) state.queueItems = sortedByControls(state, elements);
    renderQueue();
    announceChange();
    afterNextFrame(win, publishVisible);
  }

  function selectFilter(value) {
    state.queueFilter = knownFilter(value);
    renderQueue();
    publishVisible();
  }

  /** Shows one kind of invoice ('' for every kind); a kind the queue does not hold shows all. */
  function selectKind(value) {
    const kind = String(value ?? '');
    state.kindFilter = kind && filterByKind(state.queueItems, kind).length > 0 ? kind : '';
    renderKindFilter(state, elements);
    renderQueue();
    publishVisible();
  }

  /** Shows one expense category ('' for every one); a category the queue does not hold shows all. */
  function selectCategory(value) {
    const category = String(value ?? '');
    state.categoryFilter = category && filterByCategory(state.queueItems, category).length > 0 ? category : '';
    renderCategoryFilter(state, elements);
    renderQueue();
    publishVisible();
  }

  function removeItem(localFileId) {
    const removed = removeQueueItem(state, localFileId);
    if (!removed) return;
    // No other item holds the same backend id (each load gives new ids), so its bytes can go.
    if (removed.backendFileId) {
      Promise.resolve()
        .then(() => apis.ReleaseInvoiceFiles([removed.backendFileId]))
        .catch((err) => console.error('[queue] 释放文件缓存失败:', err));
    }
    renderQueue();
    announceChange();
    renderUploadState();
    publishVisible();
  }

  /**
   * New items at the end of the queue, shown in the table at once (their recognition runs
   * afterwards). The preview is not told: it lays the batch out once the batch is read and sorted,
   * which moves its items anyway, instead of drawing sheets of unread invoices while the reading
   * needs the machine.
   */
  function addItems(items) {
    state.queueItems.push(...items);
    renderQueue();
    renderUploadState();
    announceChange();
  }

  /** Shows the whole queue again after it was emptied or replaced. */
  function refresh() {
    flushQueueRender();
    renderUploadState();
    announceChange();
    publishVisible();
  }

  async function loadDragGuideState() {
    await guide.load();
    renderQueue();
  }

  wireRowRemoval(table, removeItem);
  wireQueueDrag({
    state,
    table,
    doc: table.ownerDocument,
    onEnd(moved) {
      if (moved) {
        guide.markDone();
        publishVisible();
      }
      renderQueue();
    },
  });

  return {
    visibleItems,
    renderQueue,
    scheduleQueueRender,
    flushQueueRender,
    renderUploadState,
    announceChange,
    publishVisible,
    applySort,
    finishBatch,
    selectFilter,
    selectKind,
    selectCategory,
    removeItem,
    addItems,
    refresh,
    loadDragGuideState,
    markDragGuideDone: guide.markDone,
    isDragGuideDone: guide.isDone,
  };
}
