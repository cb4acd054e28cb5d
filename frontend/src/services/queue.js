// The invoice queue's rendering, toolbar state and summary. Empty-queue rendering, the toolbar,
// the progress area and the drag-guide flag are complete; rows, sorting, dragging and the
// type-based totals are filled in with the queue feature.
import { escapeHtml, formatThousands } from '../page/utils.js';

const RENDER_DELAY = 100;

export function isNumericInvoiceAmount(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

export function formatInvoiceAmount(value) {
  return isNumericInvoiceAmount(value) ? formatThousands(value.toFixed(2)) : '';
}

function trimmedNumber(item) {
  return String(item?.invoiceNumber ?? '').trim();
}

function isDone(item) {
  return item.recognitionStatus !== 'pending' && item.recognitionStatus !== 'recognizing';
}

/** Invoice numbers that occur on more than one item of the list. */
export function duplicateNumbers(items) {
  const seen = new Set();
  const duplicates = new Set();
  for (const item of items) {
    const number = trimmedNumber(item);
    if (!number) continue;
    if (seen.has(number)) duplicates.add(number);
    seen.add(number);
  }
  return duplicates;
}

export function createQueueService(ctx) {
  const { state, elements, apis } = ctx;
  let renderTimer = null;
  const guide = { done: false, loaded: false, hintShown: false };

  function setText(element, text) {
    if (element) element.textContent = text;
  }

  function getFilteredFiles(list) {
    if (state.queueFilter === 'unrecognized') {
      return list.filter((item) => item.recognitionStatus === 'unrecognized');
    }
    if (state.queueFilter === 'dedup') {
      const taken = new Set();
      return list.filter((item) => {
        const number = trimmedNumber(item);
        if (item.recognitionStatus === 'unrecognized' || !number || taken.has(number)) return false;
        taken.add(number);
        return true;
      });
    }
    return list;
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
    const done = state.files.filter(isDone).length;
    if (done < total) {
      elements.summaryProgress.hidden = false;
      elements.summaryProgress.innerHTML = `解析中 <b>${done}</b>/<b>${total}</b>`;
      elements.summaryDuplicate.hidden = true;
      return;
    }
    elements.summaryProgress.hidden = true;
    const duplicates = duplicateNumbers(state.files);
    const copies = visibleFiles().filter((item) => duplicates.has(trimmedNumber(item)));
    const extra = copies.length - new Set(copies.map(trimmedNumber)).size;
    setText(elements.duplicateCount, String(extra));
    elements.summaryDuplicate.hidden = extra <= 0;
  }

  function renderSummary() {
    const unrecognized = state.files.filter((item) => item.recognitionStatus === 'unrecognized');
    const distinct = new Set(
      state.files.filter((item) => item.recognitionStatus === 'ready' && trimmedNumber(item)).map(trimmedNumber),
    );
    setText(elements.unrecognizedCount, String(unrecognized.length));
    setText(elements.dedupCount, String(distinct.size));

    const ready = visibleFiles().filter((item) => item.recognitionStatus === 'ready');
    const total = (items) => `${formatInvoiceAmount(items.reduce((sum, item) => sum + (isNumericInvoiceAmount(item.invoiceAmount) ? item.invoiceAmount : 0), 0))}元`;
    setText(elements.recognizedCount, String(ready.length));
    setText(elements.recognizedAmount, total(ready));
    // The 普票/专票 split needs the invoice type table; until then every invoice counts as 普票.
    setText(elements.normalCount, String(ready.length));
    setText(elements.normalAmount, total(ready));
    setText(elements.specialCount, '0');
    setText(elements.specialAmount, total([]));
    renderProgressArea();
  }

  function statusText(item, duplicates) {
    if (!isDone(item)) return '处理中';
    if (duplicates.has(trimmedNumber(item))) return '重复';
    if (item.recognitionStatus === 'unrecognized') return '未识别';
    if (item.previewStatus === 'failed') return '预览失败';
    return '正常';
  }

  function renderQueue() {
    const doc = elements.queue?.ownerDocument;
    setText(elements.fileCount, String(state.files.length));
    state._filteredFiles = getFilteredFiles(state.files);
    renderSummary();
    const duplicates = state.queueFilter === 'dedup' ? new Set() : duplicateNumbers(state.files);

    for (const tab of elements.invoiceTabs ?? []) {
      tab.classList.toggle('is-active', (tab.dataset.filter || 'all') === state.queueFilter);
    }
    const empty = state.files.length === 0;
    elements.queue?.closest('.invoice-area')?.classList.toggle('is-empty', empty);
    const guideDue = guide.loaded && !guide.done && state.files.length >= 2;
    doc?.querySelector('.queue-drag-hint')?.classList.toggle('is-highlighted', guideDue);
    if (!elements.queue) return;
    elements.queue.replaceChildren();

    if (empty) {
      state._filteredFiles = [];
      const template = doc.getElementById('queue-empty-template');
      if (template) elements.queue.appendChild(template.content.cloneNode(true));
      return;
    }
    if (state._filteredFiles.length === 0) {
      const tip = doc.createElement('div');
      tip.className = 'queue-filter-empty';
      tip.textContent = state.queueFilter === 'dedup' ? '去重后无有效发票' : '当前筛选暂无发票';
      elements.queue.appendChild(tip);
      return;
    }
    const rows = state._filteredFiles.map((item, index) => {
      const number = trimmedNumber(item);
      const amount = isNumericInvoiceAmount(item.invoiceAmount) ? `${formatInvoiceAmount(item.invoiceAmount)}元` : '--';
      return `<div class="queue-row" data-id="${escapeHtml(item.localFileId)}">`
        + `<span class="queue-cell--order">${index + 1}</span>`
        + `<span class="queue-cell--name" title="${escapeHtml(item.name)}">${escapeHtml(item.name)}</span>`
        + `<span>${escapeHtml(item.invoiceType || '--')}</span>`
        + `<span>${escapeHtml(number ? number.slice(-6) : '--')}</span>`
        + `<span>${escapeHtml(item.invoiceDate || '--')}</span>`
        + `<span class="queue-cell--amount">${escapeHtml(amount)}</span>`
        + `<span>${statusText(item, duplicates)}</span>`
        + '<span></span></div>';
    });
    elements.queue.innerHTML = rows.join('');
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
    renderProgressArea();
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

  return {
    renderQueue,
    scheduleQueueRender,
    flushQueueRender,
    renderToolbarState,
    renderUploadState,
    renderSummary,
    loadDragGuideState,
    getFilteredFiles,
    isNumericInvoiceAmount,
    formatInvoiceAmount,
    isDragGuideDone: () => guide.done,
    selectFilter(value) {
      state.queueFilter = ['all', 'dedup', 'unrecognized'].includes(value) ? value : 'all';
      renderQueue();
      ctx.services.preview.scheduleRebuild();
    },
    applySort() {},
  };
}
