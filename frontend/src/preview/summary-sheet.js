// The reimbursement summary's sheets in the preview. The backend draws the summary into the PDF;
// the pane shows a card per summary sheet before the invoice sheets, as many as the backend's
// layout answer counts (`summarySheets`), one until that answer is in. The summary's own pages
// (`summary-pages.js`) cover the cards once drawn.
import { escapeHtml } from '../base/text.js';

const SUMMARY_SHEET = 'preview-summary-sheet';

/** Markup of summary sheet `index` of `count`, for `invoiceCount` invoices. */
export function summarySheetMarkup(index, count, invoiceCount) {
  const part = count > 1 ? ` · 第 ${index + 1} / ${count} 页` : '';
  return `<div class="${SUMMARY_SHEET}">`
    + `<div class="preview-sheet-label">第 ${index + 1} 页</div>`
    + '<div class="a4-paper summary-paper" data-orientation="portrait">'
    + '<div class="summary-card">'
    + '<div class="summary-card-title">报销汇总表</div>'
    + `<div class="summary-card-note">${escapeHtml(`共 ${invoiceCount} 张发票${part}`)}</div>`
    + '<div class="summary-card-lines" aria-hidden="true"></div>'
    + '</div></div></div>';
}

/** The summary sheets the list shows now. */
export function shownSummarySheets(list) {
  return list.querySelectorAll(`:scope > .${SUMMARY_SHEET}`).length;
}

/**
 * Puts exactly `count` summary sheets at the start of `list` (none for 0), replacing those there;
 * the invoice sheets after them are left alone.
 */
export function showSummarySheets(list, count, invoiceCount) {
  for (const old of list.querySelectorAll(`:scope > .${SUMMARY_SHEET}`)) old.remove();
  let markup = '';
  for (let index = 0; index < count; index += 1) markup += summarySheetMarkup(index, count, invoiceCount);
  if (markup) list.insertAdjacentHTML('afterbegin', markup);
}
