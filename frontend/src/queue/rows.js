// Markup of the queue table's rows. Every text from a file or a QR code is escaped.
import { escapeHtml } from '../page/utils.js';
import { invoiceTypeLabel } from '../page/invoice-types.js';
import {
  formatInvoiceAmount,
  isDuplicate,
  isIncomplete,
  isNumericInvoiceAmount,
  isRecognitionDone,
  statusText,
  trimmedNumber,
} from './queue-model.js';
import { printedBadgeMarkup } from './print-history.js';

const HANDLE_ICON = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M6 3.5h.01M10 3.5h.01M6 8h.01M10 8h.01M6 12.5h.01M10 12.5h.01" stroke="currentColor" stroke-width="2.4" stroke-linecap="round"/></svg>';

const STATUS_CLASS = {
  处理中: 'is-pending',
  重复: 'is-duplicate',
  未识别: 'is-unrecognized',
  预览失败: 'is-failed',
  正常: 'is-ok',
};

function rowClass(item, duplicates) {
  if (isDuplicate(item, duplicates)) return 'queue-row is-duplicate';
  if (isRecognitionDone(item) && isIncomplete(item)) return 'queue-row is-dimmed';
  return 'queue-row';
}

/**
 * One row, without its position: the order cell is filled in by `patchRows`, so that a row that
 * only moved keeps its element. `hint` is the first-row nudge of the drag-order guide; `hintOffsetMs` lets a row that
 * is rebuilt while the nudge plays carry on where the previous one was instead of restarting.
 */
export function rowMarkup(item, duplicates, { hint = false, hintOffsetMs = 0 } = {}) {
  const number = trimmedNumber(item);
  const amount = isNumericInvoiceAmount(item.invoiceAmount) ? `${formatInvoiceAmount(item.invoiceAmount)}元` : '--';
  const status = statusText(item, duplicates);
  const name = escapeHtml(item.name);
  const failedPreview = item.previewStatus === 'failed' && item.previewError;
  const classes = rowClass(item, duplicates) + (hint ? ' is-guide-hint' : '') + (failedPreview ? ' has-error' : '');
  // The page's policy refuses style attributes in markup; the offset travels as data and
  // becomes a style property once the element exists.
  const offset = hint && hintOffsetMs > 0 ? ` data-nudge-offset="-${Math.round(hintOffsetMs)}ms"` : '';
  let html = `<div class="${classes}" data-id="${escapeHtml(item.localFileId)}" draggable="true" role="row"${offset}>`
    + '<span class="queue-cell queue-cell--order"></span>'
    + `<span class="queue-cell queue-cell--name" title="${name}">${name}${printedBadgeMarkup(item)}</span>`
    + `<span class="queue-cell queue-cell--type">${item.invoiceType ? invoiceTypeLabel(item.invoiceType) : '--'}</span>`
    + `<span class="queue-cell queue-cell--number">${number ? escapeHtml(number.slice(-6)) : '--'}</span>`
    + `<span class="queue-cell queue-cell--date">${item.invoiceDate ? escapeHtml(item.invoiceDate) : '--'}</span>`
    + `<span class="queue-cell queue-cell--amount">${escapeHtml(amount)}</span>`
    + `<span class="queue-cell queue-cell--status"><span class="queue-status ${STATUS_CLASS[status]}">${status}</span></span>`
    + '<span class="queue-cell queue-cell--actions">'
    + `<span class="queue-drag-handle" data-tip="拖动调整打印顺序">${HANDLE_ICON}</span>`
    + '<button class="queue-delete-btn" type="button" draggable="false">删除</button>'
    + '</span>';
  if (failedPreview) {
    const message = escapeHtml(item.previewError);
    html += `<div class="queue-row-error" title="${message}">预览失败：${message}</div>`;
  }
  return `${html}</div>`;
}

// The markup each row element was made from, so that an unchanged row is kept as it is, and the
// number its order cell shows; kept here because reading them back from the elements costs a
// thousand DOM reads per render of a large batch.
const rowMarkups = new WeakMap();
const rowNumbers = new WeakMap();
const rowIds = new WeakMap();

function applyNudgeOffset(element) {
  const offset = element.dataset.nudgeOffset;
  if (offset) element.style.setProperty('--queue-nudge-offset', offset);
}

function remember(element, row) {
  applyNudgeOffset(element);
  rowMarkups.set(element, row.markup);
  rowIds.set(element, row.id);
}

function elementFromMarkup(doc, row) {
  const template = doc.createElement('template');
  template.innerHTML = row.markup;
  const element = template.content.firstElementChild;
  remember(element, row);
  return element;
}

/** Shows `position` in the row's order cell. */
export function numberRow(row, position) {
  if (rowNumbers.get(row) === position) return;
  const cell = row.firstElementChild;
  if (cell && cell.textContent !== String(position)) cell.textContent = String(position);
  rowNumbers.set(row, position);
}

function numberRows(container) {
  let position = 0;
  for (const row of container.children) {
    position += 1;
    numberRow(row, position);
  }
}

/**
 * Brings the container's rows to `rows` ([{ id, markup }] in order) and numbers them 1, 2, ...,
 * replacing only the rows whose markup changed and moving the others. While a batch is
 * recognised most renders change a handful of rows, and sorting only moves them; rebuilding all
 * of them would cost a full layout of the table every time.
 *
 * At most `budget` rows are made (new or changed) per call, so that a batch of a thousand
 * invoices arriving at once does not hold the page: rows beyond it are left out (new ones) or
 * left as they were (changed ones). Returns false when rows were left for another call.
 */
export function patchRows(container, rows, { budget = Infinity } = {}) {
  const doc = container.ownerDocument;
  const existing = new Map();
  for (const child of container.children) {
    const id = rowIds.get(child);
    if (id) existing.set(id, child);
  }
  if (existing.size === 0) {
    const shown = rows.length > budget ? rows.slice(0, budget) : rows;
    container.innerHTML = shown.map((row) => row.markup).join('');
    Array.from(container.children).forEach((child, index) => remember(child, shown[index]));
    numberRows(container);
    return shown.length === rows.length;
  }
  let made = 0;
  let complete = true;
  let cursor = container.firstElementChild;
  // New rows that go at the very end are parsed together, as the first fill is.
  let appended = [];
  const flushAppended = () => {
    if (appended.length === 0) return;
    const before = container.children.length;
    container.insertAdjacentHTML('beforeend', appended.map((row) => row.markup).join(''));
    appended.forEach((row, index) => remember(container.children[before + index], row));
    appended = [];
  };
  for (const row of rows) {
    let element = existing.get(row.id);
    if (element) existing.delete(row.id);
    if (!element || rowMarkups.get(element) !== row.markup) {
      if (made >= budget) {
        complete = false;
        // A new row waits for the next call; a changed one stays as it was until then.
        if (!element) continue;
      } else if (!element && !cursor) {
        made += 1;
        appended.push(row);
        continue;
      } else {
        made += 1;
        const fresh = elementFromMarkup(doc, row);
        if (element) {
          if (element === cursor) cursor = element.nextElementSibling;
          element.remove();
        }
        element = fresh;
      }
    }
    if (element === cursor) {
      cursor = cursor.nextElementSibling;
    } else {
      if (!cursor) flushAppended();
      container.insertBefore(element, cursor);
    }
  }
  flushAppended();
  while (cursor) {
    const next = cursor.nextElementSibling;
    cursor.remove();
    cursor = next;
  }
  numberRows(container);
  return complete;
}
