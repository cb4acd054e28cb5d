// The invoice queue: table rendering (coalesced while recognition runs), row removal, drag
// reordering with the one-time drag-order guide, sorting, filter tabs, the summary bar and the
// toolbar's enabled states.
import '../queue/queue.css';
import { formatInvoiceAmount, isNumericInvoiceAmount, duplicateNumbers, isRecognitionDone } from '../queue/queue-model.js';
import { FILTERS, duplicateCopies, filterQueue, queueCounters, sortQueue, summaryTotals } from '../queue/ledger.js';
import { patchRows, rowMarkup } from '../queue/rows.js';
import { wireQueueDrag } from '../queue/drag.js';

export { formatInvoiceAmount, isNumericInvoiceAmount, duplicateNumbers } from '../queue/queue-model.js';

export const RENDER_DELAY = 100;
// Two nudges of the first row's drag handle; see queue.css.
export const GUIDE_NUDGE_MS = 1400;

export function createQueueService(ctx, { now = () => Date.now() } = {}) {
  const { state, elements, apis } = ctx;
  const doc = elements.queue?.ownerDocument ?? globalThis.document;
  let renderTimer = null;
  const guide = { done: false, loaded: false, hintShown: false, hintId: null, hintStart: 0 };

  function setText(element, text) {
    if (element) element.textContent = text;
  }

  function getFilteredFiles(list) {
    return filterQueue(list, state.queueFilter);
  }

  function visibleFiles() {
    return Array.isArray(state._filteredFiles) ? state._filteredFiles : state.files;
  }

  function renderProgressArea() {
    const area = elements.summaryExtra;
    if (!area) return;
    const total = state.files.length;
    if (total === 0) {
      area.hidden = true;
      return;
    }
    area.hidden = false;
    const done = state.files.filter(isRecognitionDone).length;
    if (done < total) {
      elements.summaryProgress.hidden = false;
      elements.summaryProgress.innerHTML = `解析中 <b>${done}</b>/<b>${total}</b>`;
      elements.summaryDuplicate.hidden = true;
      return;
    }
    // Duplicates are counted only from complete data: a half-read batch would show wrong counts.
    elements.summaryProgress.hidden = true;
    const extra = duplicateCopies(visibleFiles(), state.files);
    setText(elements.duplicateCount, String(extra));
    elements.summaryDuplicate.hidden = extra <= 0;
  }

  function renderSummary() {
    const counters = queueCounters(state.files);
    setText(elements.unrecognizedCount, String(counters.unrecognized));
    setText(elements.dedupCount, String(counters.dedup));
    const totals = summaryTotals(visibleFiles());
    const amount = (group) => `${formatInvoiceAmount(group.total)}元`;
    setText(elements.recognizedCount, String(totals.recognized.count));
    setText(elements.recognizedAmount, amount(totals.recognized));
    setText(elements.normalCount, String(totals.normal.count));
    setText(elements.normalAmount, amount(totals.normal));
    setText(elements.specialCount, String(totals.special.count));
    setText(elements.specialAmount, amount(totals.special));
    renderProgressArea();
  }

  // The first-row nudge plays once after the flag is loaded; a row rebuilt while it plays takes
  // the animation over at the point it had reached.
  function guideHintFor(item) {
    if (!guide.hintShown) {
      guide.hintShown = true;
      guide.hintId = item.localFileId;
      guide.hintStart = now();
      return { hint: true, hintOffsetMs: 0 };
    }
    const elapsed = now() - guide.hintStart;
    if (guide.hintId === item.localFileId && elapsed < GUIDE_NUDGE_MS) return { hint: true, hintOffsetMs: elapsed };
    return { hint: false };
  }

  function renderQueue() {
    setText(elements.fileCount, String(state.files.length));
    state._filteredFiles = getFilteredFiles(state.files);
    renderSummary();
    // A rebuild would drop the row being dragged; the drag's end renders instead.
    if (state.dragFileId) return;
    const duplicates = state.queueFilter === 'dedup' ? new Set() : duplicateNumbers(state.files);

    for (const tab of elements.invoiceTabs ?? []) {
      const value = FILTERS.includes(tab.dataset.filter) ? tab.dataset.filter : 'all';
      tab.classList.toggle('is-active', value === state.queueFilter);
      tab.setAttribute('aria-selected', String(value === state.queueFilter));
    }
    const empty = state.files.length === 0;
    const area = elements.queue?.closest('.invoice-area');
    area?.classList.toggle('is-empty', empty);
    elements.queue?.closest('.queue-card')?.classList.toggle('is-empty', empty);
    const guideDue = guide.loaded && !guide.done && state.files.length >= 2;
    area?.querySelector('.queue-drag-hint')?.classList.toggle('is-highlighted', guideDue);
    if (!elements.queue) return;

    if (empty) {
      state._filteredFiles = [];
      elements.queue.replaceChildren();
      const template = doc.getElementById('queue-empty-template');
      if (template) elements.queue.appendChild(template.content.cloneNode(true));
      return;
    }
    const visible = state._filteredFiles;
    if (visible.length === 0) {
      const tip = doc.createElement('div');
      tip.className = 'queue-filter-empty';
      tip.textContent = state.queueFilter === 'dedup' ? '去重后无有效发票' : '当前筛选暂无发票';
      elements.queue.replaceChildren(tip);
      return;
    }
    patchRows(
      elements.queue,
      visible.map((item, index) => ({
        id: item.localFileId,
        markup: rowMarkup(item, duplicates, index === 0 && guideDue ? guideHintFor(item) : {}),
      })),
    );
  }

  function scheduleQueueRender() {
    if (renderTimer) return;
    renderTimer = setTimeout(() => {
      renderTimer = null;
      renderQueue();
    }, RENDER_DELAY);
  }

  function flushQueueRender() {
    if (renderTimer) {
      clearTimeout(renderTimer);
      renderTimer = null;
    }
    renderQueue();
  }

  function setButton(button, disabled, label) {
    if (!button) return;
    button.disabled = disabled;
    const labelElement = button.querySelector('.action-btn-label') ?? button;
    labelElement.textContent = label;
  }

  function renderToolbarState() {
    const empty = state.files.length === 0;
    const busy = state.isDownloading || state.isPrinting || state.isExporting;
    setButton(elements.downloadButton, empty || busy, state.isDownloading ? '生成中...' : '下载PDF');
    setButton(elements.printButton, empty || busy, state.isPrinting ? '打印中...' : '一键打印');
    setButton(elements.exportDataButton, empty || state.isUploading || busy, state.isExporting ? '导出中...' : '导出表格');
    if (elements.sortField) elements.sortField.disabled = empty || state.isRecognizing;
    if (elements.unrecognizedPlacement) elements.unrecognizedPlacement.disabled = empty || state.isRecognizing;
  }

  function renderUploadState() {
    elements.clearButton?.classList.toggle('has-files', state.files.length > 0);
    // A pending render refreshes the progress within 100 ms. Showing every recognised item at
    // once would draw a new frame per item, and in this web view each frame costs about 20 ms of
    // processor time, which a batch of hundreds of invoices then spends on the counter alone.
    if (!renderTimer) renderProgressArea();
  }

  function rebuildPreview() {
    ctx.services.preview?.scheduleRebuild?.();
  }

  function applySort() {
    if (state.files.length === 0) return;
    state.files = sortQueue(state.files, elements.sortField?.value ?? 'date-only', elements.unrecognizedPlacement?.value ?? 'bottom');
    renderQueue();
    renderToolbarState();
    rebuildPreview();
  }

  function selectFilter(value) {
    state.queueFilter = FILTERS.includes(value) ? value : 'all';
    renderQueue();
    rebuildPreview();
  }

  function removeItem(localFileId) {
    const index = state.files.findIndex((item) => item.localFileId === localFileId);
    if (index < 0) return;
    state.files.splice(index, 1);
    state.isRecognizing = state.files.some((item) => item.recognitionStatus === 'recognizing');
    renderQueue();
    renderToolbarState();
    renderUploadState();
    rebuildPreview();
  }

  async function loadDragGuideState() {
    let done = false;
    try {
      done = Boolean(await apis.IsQueueDragGuideDone());
    } catch (err) {
      console.error('[queue] 读取新手引导状态失败:', err);
    }
    guide.done = done;
    guide.loaded = true;
    if (!done) guide.hintShown = false;
    renderQueue();
  }

  function markDragGuideDone() {
    if (guide.done) return;
    guide.done = true;
    Promise.resolve()
      .then(() => apis.MarkQueueDragGuideDone())
      .catch((err) => console.error('[queue] 记录新手引导状态失败:', err));
  }

  if (elements.queue) {
    elements.queue.addEventListener('click', (event) => {
      const button = event.target.closest?.('.queue-delete-btn');
      const row = button?.closest('.queue-row');
      if (row) removeItem(row.dataset.id);
    });
    wireQueueDrag({
      state,
      table: elements.queue,
      doc,
      onEnd(moved) {
        if (moved) {
          markDragGuideDone();
          rebuildPreview();
        }
        renderQueue();
      },
    });
  }

  return {
    renderQueue,
    scheduleQueueRender,
    flushQueueRender,
    renderToolbarState,
    renderUploadState,
    renderSummary,
    loadDragGuideState,
    markDragGuideDone,
    getFilteredFiles,
    applySort,
    selectFilter,
    removeItem,
    isNumericInvoiceAmount,
    formatInvoiceAmount,
    isDragGuideDone: () => guide.done,
  };
}
