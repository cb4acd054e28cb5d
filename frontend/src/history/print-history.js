// What the print ledger says about queued invoices: which items to look up, the badge and its
// hover text, the count in the summary, and what a print or download request tells the ledger.
// An item's `printHistory` is the backend's answer for it: null when never printed, else
// { lastPrinted: 'YYYY-MM-DD', count, history: [{ action, recordedAt, outputPath, ... }] }.
import { signatureStatus } from '../base/signature.js';
import { escapeHtml } from '../base/text.js';
import { trimmedNumber } from '../base/invoice-record.js';

export const ACTION_TEXT = { print: '打印', download: '下载' };

/** Recognised items with a number: the only ones the ledger can know. */
export function lookupCandidates(items) {
  return items.filter((item) => item.recognitionStatus === 'ready' && trimmedNumber(item) !== '');
}

/** The lookup's argument for a list of candidates, in the same order. */
export function lookupKeys(items) {
  return items.map((item) => ({
    invoiceType: String(item.invoiceType ?? ''),
    invoiceCode: String(item.invoiceCode ?? ''),
    invoiceNumber: String(item.invoiceNumber ?? ''),
  }));
}

/** Stores each answer on its item; a missing answer means never printed. */
export function applyLookup(items, answers) {
  items.forEach((item, index) => {
    const answer = Array.isArray(answers) ? answers[index] : null;
    item.printHistory = answer && typeof answer === 'object' && answer.lastPrinted ? answer : null;
  });
}

export function isPrintedBefore(item) {
  return Boolean(item?.printHistory);
}

/** The last component of a path, whichever separator it uses. */
export function baseName(path) {
  const text = String(path ?? '');
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
}

/** The hover text: one line per entry, newest first, "2026-03-01 09:00 打印 → kova_print_….pdf". */
export function historyTipText(printHistory) {
  const entries = Array.isArray(printHistory?.history) ? printHistory.history : [];
  const lines = entries.map((entry) => {
    const when = String(entry.recordedAt ?? '').slice(0, 16);
    const action = ACTION_TEXT[entry.action] ?? String(entry.action ?? '');
    return `${when} ${action} → ${baseName(entry.outputPath)}`;
  });
  const more = (printHistory?.count ?? entries.length) - entries.length;
  if (more > 0) lines.push(`另有 ${more} 条较早的记录`);
  return lines.join('\n');
}

/** The badge beside an item's status, or nothing for an item never printed. */
export function printedBadgeMarkup(item) {
  if (!isPrintedBefore(item)) return '';
  const tip = escapeHtml(historyTipText(item.printHistory));
  return `<span class="queue-printed" data-tip="${tip}">已打印<span class="queue-printed-date">${escapeHtml(item.printHistory.lastPrinted)}</span></span>`;
}

/** How many of a list were printed or saved before. */
export function printedBeforeCount(list) {
  return list.filter(isPrintedBefore).length;
}

/**
 * What a print or download tells the ledger: the recognised invoices among the items it sends,
 * by the backend's file id. Unrecognised items have nothing to be found by and are left out.
 */
export function deliveredInvoices(items) {
  return lookupCandidates(items)
    .filter((item) => typeof item.backendFileId === 'string' && item.backendFileId !== '')
    .map((item) => ({
      fileId: item.backendFileId,
      name: String(item.name ?? ''),
      invoiceType: String(item.invoiceType ?? ''),
      invoiceCode: String(item.invoiceCode ?? ''),
      invoiceNumber: trimmedNumber(item),
      invoiceDate: String(item.invoiceDate ?? ''),
      invoiceAmount: typeof item.invoiceAmount === 'number' && Number.isFinite(item.invoiceAmount) ? item.invoiceAmount : null,
      invoiceCheckCode: String(item.invoiceCheckCode ?? ''),
      // The verdict the queue shows, kept by the ledger and listed on the summary sheet.
      ...(signatureStatus(item) ? { signature: { status: signatureStatus(item) } } : {}),
    }));
}
