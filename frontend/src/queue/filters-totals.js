// Filters (tabs and kinds), sorting, counters and totals of the queue. Pure functions of the item
// list.
import { duplicateNumbers, isDuplicate } from './queue-model.js';
import { CATEGORY_ORDER, KIND_ORDER, amountBeforeTax, expenseCategoryOf, invoiceKindOf, isNumericInvoiceAmount, isSpecialClass, itemAmount, trimmedNumber } from '../base/invoice-record.js';
import { isPrintedBefore } from '../history/print-history.js';
import { signatureFailed } from '../base/signature.js';

// Chinese collation of the web view; on equal-length digit texts and dates it is plain order.
const collator = new Intl.Collator('zh-CN');

export const FILTERS = ['all', 'dedup', 'unrecognized', 'unprinted', 'signature-failed'];

/** The items a tab shows, in queue order. */
export function filterQueue(list, filter) {
  if (filter === 'unrecognized') return list.filter((item) => item.recognitionStatus === 'unrecognized');
  // Items the print ledger does not know, unrecognised ones included: nothing says they were printed.
  if (filter === 'unprinted') return list.filter((item) => !isPrintedBefore(item));
  // Files changed or broken since they were signed: what a reimbursement desk must look at.
  if (filter === 'signature-failed') return list.filter(signatureFailed);
  if (filter !== 'dedup') return list;
  const taken = new Set();
  return list.filter((item) => {
    if (item.recognitionStatus === 'unrecognized') return false;
    const number = trimmedNumber(item);
    if (!number || taken.has(number)) return false;
    taken.add(number);
    return true;
  });
}

/** The items of one kind, in queue order; '' (all kinds) keeps the list. */
export function filterByKind(list, kind) {
  return kind ? list.filter((item) => invoiceKindOf(item) === kind) : list;
}

/**
 * The kinds the list holds, each with its name as the backend gave it: the known ones in their
 * usual order, any other after them in order of first appearance. Items without a kind add none.
 */
export function kindsPresent(list) {
  const names = new Map();
  for (const item of list) {
    const kind = invoiceKindOf(item);
    if (kind && !names.has(kind)) names.set(kind, String(item.invoiceKindName ?? '') || kind);
  }
  const rank = (kind) => (KIND_ORDER.includes(kind) ? KIND_ORDER.indexOf(kind) : KIND_ORDER.length);
  return Array.from(names, ([kind, name]) => ({ kind, name })).sort((a, b) => rank(a.kind) - rank(b.kind));
}

/** The items of one expense category, in queue order; '' (all categories) keeps the list. */
export function filterByCategory(list, category) {
  return category ? list.filter((item) => expenseCategoryOf(item) === category) : list;
}

/** The expense categories the list holds, in their usual order; items without one add none. */
export function categoriesPresent(list) {
  const seen = new Set();
  for (const item of list) {
    const category = expenseCategoryOf(item);
    if (category) seen.add(category);
  }
  const rank = (c) => (CATEGORY_ORDER.includes(c) ? CATEGORY_ORDER.indexOf(c) : CATEGORY_ORDER.length);
  return Array.from(seen).sort((a, b) => rank(a) - rank(b));
}

/** The tab counters, always over the whole queue. */
export function queueCounters(list) {
  const distinct = new Set();
  let unrecognized = 0;
  let unprinted = 0;
  let signatureFailures = 0;
  for (const item of list) {
    if (signatureFailed(item)) signatureFailures += 1;
    if (item.recognitionStatus === 'unrecognized') unrecognized += 1;
    if (!isPrintedBefore(item)) unprinted += 1;
    const number = trimmedNumber(item);
    if (item.recognitionStatus === 'ready' && number) distinct.add(number);
  }
  return { all: list.length, dedup: distinct.size, unrecognized, unprinted, signatureFailed: signatureFailures };
}

function amountOf(item) {
  return itemAmount(item) ?? 0;
}

/** Counts and sums of the recognised items of a list, all of them and split by class. */
export function summaryTotals(visible) {
  const groups = { recognized: { count: 0, total: 0 }, normal: { count: 0, total: 0 }, special: { count: 0, total: 0 } };
  for (const item of visible) {
    if (item.recognitionStatus !== 'ready') continue;
    const group = isSpecialClass(item) ? groups.special : groups.normal;
    groups.recognized.count += 1;
    groups.recognized.total += amountOf(item);
    group.count += 1;
    group.total += amountOf(item);
  }
  return groups;
}

/**
 * The 金额 and 税额 the totals hold, as far as they are known, split as `summaryTotals` splits:
 * the hover of each total.
 */
export function summaryParts(visible) {
  const parts = { recognized: { exclTax: 0, tax: 0 }, normal: { exclTax: 0, tax: 0 }, special: { exclTax: 0, tax: 0 } };
  for (const item of visible) {
    if (item.recognitionStatus !== 'ready') continue;
    const exclTax = amountBeforeTax(item) ?? 0;
    const tax = isNumericInvoiceAmount(item.taxAmount) ? item.taxAmount : 0;
    for (const part of [parts.recognized, isSpecialClass(item) ? parts.special : parts.normal]) {
      part.exclTax += exclTax;
      part.tax += tax;
    }
  }
  return parts;
}

/** Extra copies among the visible items whose number is doubled somewhere in the whole queue. */
export function duplicateCopies(visible, whole) {
  const duplicates = duplicateNumbers(whole);
  const copies = visible.filter((item) => isDuplicate(item, duplicates));
  return copies.length - new Set(copies.map(trimmedNumber)).size;
}

function stableSortBy(list, compare) {
  // Array.prototype.sort is stable in the engine, so every pass keeps the previous order among equals.
  return list.sort(compare);
}

const byAmount = (a, b) => amountOf(a) - amountOf(b);
const numberKey = (item) => trimmedNumber(item).slice(-6);
const byNumberKey = (a, b) => collator.compare(numberKey(a), numberKey(b));
const byDate = (a, b) => collator.compare(String(a.invoiceDate ?? ''), String(b.invoiceDate ?? ''));
const classOf = (item) => (isSpecialClass(item) ? 1 : 0);
const byClass = (a, b) => classOf(a) - classOf(b);

function isPlaced(item) {
  return Boolean(item.invoiceDate) || trimmedNumber(item) !== '';
}

/**
 * The queue in print order. Items without date and number (unrecognised or still pending) go to
 * the top or bottom in their previous order; "keep" leaves the whole queue as it is.
 */
export function sortQueue(queue, field, placement) {
  if (placement === 'keep') return queue.slice();
  const placed = queue.filter(isPlaced);
  const unplaced = queue.filter((item) => !isPlaced(item));
  stableSortBy(placed, byAmount);
  stableSortBy(placed, byNumberKey);
  if (field === 'type-date') {
    stableSortBy(placed, byDate);
    stableSortBy(placed, byClass);
  } else {
    stableSortBy(placed, byClass);
    stableSortBy(placed, byDate);
  }
  return placement === 'top' ? [...unplaced, ...placed] : [...placed, ...unplaced];
}
