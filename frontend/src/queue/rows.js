// Markup of the queue table's rows. Every text from a file or a QR code is escaped.
import { escapeHtml } from '../base/text.js';
import { amountMark, classLabel, expenseCategoryOf, formatInvoiceAmount, itemAmount, trimmedNumber } from '../base/invoice-record.js';
import {
  isDuplicate,
  isIncomplete,
  isRecognitionDone,
  statusText,
} from './queue-model.js';
import { printedBadgeMarkup } from '../history/print-history.js';
import { mismatchLines, signatureFailed, signatureLabel, signatureShortLabel, signatureStatus, signatureTip } from '../base/signature.js';

// The amount cell's mark and its hover text.
const AMOUNT_MARKS = {
  'before-tax': { text: '未税', tip: '二维码金额为不含税金额' },
  mismatch: { text: '核对', tip: '金额与税额之和与价税合计不符，请核对' },
};

const STATUS_CLASS = {
  处理中: 'is-pending',
  重复: 'is-duplicate',
  未识别: 'is-unrecognized',
  预览失败: 'is-failed',
  正常: 'is-ok',
};

/** "另有 OFD、XML": the same invoice's other formats in its archive, as markup; '' without any. */
export function otherFormatsMarkup(item) {
  const formats = Array.isArray(item.otherFormats) ? item.otherFormats : [];
  if (formats.length === 0) return '';
  return `<span class="queue-other-formats">另有 ${escapeHtml(formats.join('、'))}</span>`;
}

// A file modified or invalid after signing stands out as a doubled invoice does.
function rowClass(item, duplicates) {
  const failed = signatureFailed(item) ? ' is-signature-failed' : '';
  if (isDuplicate(item, duplicates)) return `queue-row is-duplicate${failed}`;
  if (failed) return `queue-row${failed}`;
  if (isRecognitionDone(item) && isIncomplete(item)) return 'queue-row is-dimmed';
  return 'queue-row';
}

// The amount mark's hover: why the row is to be checked, each disagreement on a line of its own.
function amountTip(item, mark) {
  if (mark !== 'mismatch') return AMOUNT_MARKS[mark]?.tip ?? '';
  const lines = item.amountMismatch === true ? [AMOUNT_MARKS.mismatch.tip] : [];
  return [...lines, ...mismatchLines(item)].join('\n');
}

/**
 * What one row shows, without its position (the order cell is filled in by `patchRows`, so that a
 * row that only moved keeps its element). `hint` is the first-row nudge of the drag-order guide;
 * `hintOffsetMs` lets a row made while the nudge plays carry on where it had got to instead of
 * restarting. `key` tells whether two views show the same.
 */
export function rowView(item, duplicates, { hint = false, hintOffsetMs = 0 } = {}) {
  const number = trimmedNumber(item);
  const status = statusText(item, duplicates);
  const error = item.previewStatus === 'failed' && item.previewError ? String(item.previewError) : '';
  const view = {
    id: String(item.localFileId),
    className: rowClass(item, duplicates) + (hint ? ' is-guide-hint' : '') + (error ? ' has-error' : ''),
    name: String(item.name),
    badge: otherFormatsMarkup(item) + printedBadgeMarkup(item),
    type: classLabel(item),
    category: expenseCategoryOf(item) || '--',
    number: number ? number.slice(-6) : '--',
    date: item.invoiceDate ? String(item.invoiceDate) : '--',
    amount: itemAmount(item) === null ? '--' : `${formatInvoiceAmount(itemAmount(item))}元`,
    amountMark: itemAmount(item) === null ? '' : amountMark(item),
    amountTip: '',
    signature: signatureStatus(item),
    signatureTip: signatureTip(item),
    status,
    error,
    hintOffsetMs: hint ? Math.round(hintOffsetMs) : 0,
  };
  view.amountTip = view.amountMark ? amountTip(item, view.amountMark) : '';
  // The offset only matters to a row being made; a kept row's nudge simply plays on.
  view.key = [view.className, view.name, view.badge, view.type, view.category, view.number, view.date, view.amount,
    view.amountMark, view.amountTip, view.signature, view.signatureTip, status, error].join('\u0000');
  return view;
}

function errorMarkup(error) {
  const message = escapeHtml(error);
  return `<div class="queue-row-error" title="${message}">预览失败：${message}</div>`;
}

/** The amount cell's content: the amount and, where it needs one, its mark with a hover text. */
export function amountCellMarkup(view) {
  const mark = AMOUNT_MARKS[view.amountMark];
  const amount = escapeHtml(view.amount);
  if (!mark) return amount;
  const tip = escapeHtml(view.amountTip || mark.tip);
  return `${amount}<span class="queue-amount-mark is-${view.amountMark}" data-tip="${tip}">${mark.text}</span>`;
}

/** The 签名 cell's content: a short badge of the verdict, its label and details on hover; empty when not checked. */
export function signatureCellMarkup(view) {
  if (!view.signature) return '';
  const label = signatureLabel(view.signature);
  return `<span class="queue-signature is-${view.signature}" aria-label="${label}" data-tip="${escapeHtml(view.signatureTip)}">${signatureShortLabel(view.signature)}</span>`;
}

/** The markup of a row's element; every text from a file or a QR code is escaped. */
export function rowMarkup(view) {
  const name = escapeHtml(view.name);
  // The page's policy refuses style attributes in markup; the offset travels as data and
  // becomes a style property once the element exists.
  const offset = view.hintOffsetMs > 0 ? ` data-nudge-offset="-${view.hintOffsetMs}ms"` : '';
  let html = `<div class="${view.className}" data-id="${escapeHtml(view.id)}" draggable="true" role="row"${offset}>`
    + '<span class="queue-cell queue-cell--order"></span>'
    + `<span class="queue-cell queue-cell--name" title="${name}">${name}${view.badge}</span>`
    + `<span class="queue-cell queue-cell--type">${escapeHtml(view.type)}</span>`
    + `<span class="queue-cell queue-cell--category">${escapeHtml(view.category)}</span>`
    + `<span class="queue-cell queue-cell--number">${escapeHtml(view.number)}</span>`
    + `<span class="queue-cell queue-cell--date">${escapeHtml(view.date)}</span>`
    + `<span class="queue-cell queue-cell--amount">${amountCellMarkup(view)}</span>`
    + `<span class="queue-cell queue-cell--signature">${signatureCellMarkup(view)}</span>`
    + `<span class="queue-cell queue-cell--status"><span class="queue-status ${STATUS_CLASS[view.status]}">${view.status}</span></span>`
    + '<span class="queue-cell queue-cell--actions">'
    + '<span class="queue-drag-handle" data-tip="拖动调整打印顺序"></span>'
    + '<button class="queue-delete-btn" type="button" draggable="false">删除</button>'
    + '</span>';
  if (view.error) html += errorMarkup(view.error);
  return `${html}</div>`;
}

// The view each row element shows, so that an unchanged row is kept as it is and a changed one is
// updated in place, and the number its order cell shows; kept here because reading them back from
// the elements costs a thousand DOM reads per render of a large batch.
const rowViews = new WeakMap();
const rowNumbers = new WeakMap();

function applyNudgeOffset(element) {
  const offset = element.dataset.nudgeOffset;
  if (offset) element.style.setProperty('--queue-nudge-offset', offset);
}

function remember(element, view) {
  applyNudgeOffset(element);
  rowViews.set(element, view);
}

/** Elements for `views`, parsed together: one parse for a render's new rows, not one each. */
function elementsFromViews(doc, views) {
  if (views.length === 0) return [];
  const template = doc.createElement('template');
  template.innerHTML = views.map(rowMarkup).join('');
  const elements = Array.from(template.content.children);
  elements.forEach((element, index) => remember(element, views[index]));
  return elements;
}

/**
 * Brings a kept row's element to `view`, touching only what differs. While a batch is recognised
 * each row changes once, from "处理中" to its fields; setting a few texts costs far less than
 * parsing a new row and styling it from scratch.
 */
function updateRow(element, view) {
  const before = rowViews.get(element);
  if (before.className !== view.className) {
    // Drag feedback lives on the element's classes for the length of a drag only.
    const dragClasses = ['is-dragging', 'is-sliding', 'is-drop-before', 'is-drop-after'].filter((c) => element.classList.contains(c));
    element.className = view.className;
    if (dragClasses.length > 0) element.classList.add(...dragClasses);
    if (!view.className.includes('is-guide-hint')) {
      element.removeAttribute('data-nudge-offset');
      element.style.removeProperty('--queue-nudge-offset');
    }
  }
  const cells = element.children;
  if (before.name !== view.name || before.badge !== view.badge) {
    cells[1].title = view.name;
    // Only the printed badge is markup; a plain name needs no parse (a sort rewrites a thousand).
    if (view.badge) cells[1].innerHTML = escapeHtml(view.name) + view.badge;
    else cells[1].textContent = view.name;
  }
  if (before.type !== view.type) cells[2].textContent = view.type;
  if (before.category !== view.category) cells[3].textContent = view.category;
  if (before.number !== view.number) cells[4].textContent = view.number;
  if (before.date !== view.date) cells[5].textContent = view.date;
  if (before.amount !== view.amount || before.amountMark !== view.amountMark || before.amountTip !== view.amountTip) {
    if (view.amountMark) cells[6].innerHTML = amountCellMarkup(view);
    else cells[6].textContent = view.amount;
  }
  if (before.signature !== view.signature || before.signatureTip !== view.signatureTip) {
    cells[7].innerHTML = signatureCellMarkup(view);
  }
  if (before.status !== view.status) {
    const badge = cells[8].firstElementChild;
    badge.className = `queue-status ${STATUS_CLASS[view.status]}`;
    badge.textContent = view.status;
  }
  if (before.error !== view.error) {
    element.querySelector(':scope > .queue-row-error')?.remove();
    if (view.error) element.insertAdjacentHTML('beforeend', errorMarkup(view.error));
  }
  rowViews.set(element, view);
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

// Rows out of place beyond which they are put back in order at once rather than moved one by one.
const REORDER_IN_ONE = 32;

/**
 * Brings the container's rows to `views` (rowView results, in order) and numbers them 1, 2, ...:
 * unchanged rows are kept, changed ones updated in place, moved ones moved, and new ones made from
 * one parse. While a batch is recognised most renders change a handful of rows, and sorting only
 * moves them; rebuilding all of them would cost a full layout of the table every time.
 *
 * At most `budget` new rows are made per call, so that a batch of a thousand invoices arriving at
 * once does not hold the page: rows beyond it are left out until another call. Returns false when
 * rows were left for another call.
 */
export function patchRows(container, views, { budget = Infinity } = {}) {
  const doc = container.ownerDocument;
  // `views` is an array, or { length, at(index) } whose views are made only as they are needed:
  // a table that makes 60 new rows of a thousand need not work out the other 940.
  const count = views.length;
  const viewAt = Array.isArray(views) ? (index) => views[index] : (index) => views.at(index);
  const existing = new Map();
  for (const child of container.children) {
    const view = rowViews.get(child);
    if (view) existing.set(view.id, child);
  }
  if (existing.size === 0) {
    const shown = Array.from({ length: Math.min(count, budget) }, (_, index) => viewAt(index));
    container.innerHTML = shown.map(rowMarkup).join('');
    Array.from(container.children).forEach((child, index) => remember(child, shown[index]));
    numberRows(container);
    return shown.length === count;
  }
  // Each shown row's element: kept (and updated when its view changed), or made, for a new row,
  // from a single parse of all of them.
  const order = [];
  const toMake = [];
  let complete = true;
  for (let index = 0; index < count; index += 1) {
    // Past the budget, once every row already shown is placed, only new rows are left.
    if (toMake.length >= budget && existing.size === 0) {
      complete = false;
      break;
    }
    const view = viewAt(index);
    const element = existing.get(view.id);
    if (element) {
      existing.delete(view.id);
      if (rowViews.get(element).key !== view.key) updateRow(element, view);
      order.push(element);
    } else if (toMake.length < budget) {
      order.push(toMake.length);
      toMake.push(view);
    } else {
      complete = false;
    }
  }
  const made = elementsFromViews(doc, toMake);
  const removed = existing.size;
  for (const gone of existing.values()) gone.remove();

  const elements = order.map((step) => (typeof step === 'number' ? made[step] : step));
  const children = container.children;
  // Kept rows in another place than before; new rows added after the kept ones do not count, so
  // a table being filled keeps its rows where they are.
  let misplaced = 0;
  const compared = Math.min(elements.length, children.length);
  for (let index = 0; index < compared && misplaced <= REORDER_IN_ONE; index += 1) {
    if (children[index] !== elements[index] && typeof order[index] !== 'number') misplaced += 1;
  }
  if (misplaced > REORDER_IN_ONE && made.length === 0 && removed === 0 && elements.length === children.length) {
    // A sort moves nearly every row of the same rows: each place shows its new row in the element
    // already there. A row taken out and put back is styled and laid out again from scratch, the
    // rows in view in full; a changed text costs a few boxes.
    const views = elements.map((element) => rowViews.get(element));
    Array.from(children).forEach((element, index) => {
      if (element.dataset.id !== views[index].id) element.dataset.id = views[index].id;
      if (rowViews.get(element) !== views[index]) updateRow(element, views[index]);
    });
  } else if (misplaced > REORDER_IN_ONE) {
    // Most rows move and the set changed: they go back in their new order at once, which costs
    // the engine far less than moving them one by one.
    const fragment = doc.createDocumentFragment();
    fragment.append(...elements);
    container.replaceChildren(fragment);
  } else {
    let cursor = container.firstElementChild;
    for (const element of elements) {
      if (element === cursor) cursor = cursor.nextElementSibling;
      else container.insertBefore(element, cursor);
    }
    while (cursor) {
      const next = cursor.nextElementSibling;
      cursor.remove();
      cursor = next;
    }
  }
  numberRows(container);
  return complete;
}
