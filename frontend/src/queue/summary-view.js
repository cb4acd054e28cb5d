// The summary bar under the queue: tab counters over the whole queue, counts and totals of the
// visible list, and the progress of a loading batch or, once it is read, the duplicate count.
import { formatInvoiceAmount } from '../base/invoice-record.js';
import { isRecognitionDone } from './queue-model.js';
import { duplicateCopies, queueCounters, summaryParts, summaryTotals } from './filters-totals.js';
import { printedBeforeCount } from '../history/print-history.js';

export function createSummaryView({ state, elements }) {
  const amount = (group) => `${formatInvoiceAmount(group.total)}元`;
  // The hover of a total: the 金额 and 税额 it holds, as far as they were read.
  const parts = (part) => `金额合计 ${formatInvoiceAmount(part.exclTax)}元，税额合计 ${formatInvoiceAmount(part.tax)}元`;
  const showTotal = (element, group, part) => {
    element.textContent = amount(group);
    element.setAttribute('data-tip', parts(part));
  };

  function renderProgress(visible) {
    const area = elements.summaryExtra;
    const total = state.queueItems.length;
    if (total === 0) {
      area.hidden = true;
      return;
    }
    area.hidden = false;
    const done = state.queueItems.filter(isRecognitionDone).length;
    if (done < total) {
      elements.summaryProgress.hidden = false;
      elements.summaryProgress.innerHTML = `解析中 <b>${done}</b>/<b>${total}</b>`;
      elements.summaryDuplicate.hidden = true;
      return;
    }
    // Duplicates are counted only from complete data: a half-read batch would show wrong counts.
    elements.summaryProgress.hidden = true;
    const extra = duplicateCopies(visible, state.queueItems);
    elements.duplicateCount.textContent = String(extra);
    elements.summaryDuplicate.hidden = extra <= 0;
  }

  function render(visible) {
    const counters = queueCounters(state.queueItems);
    elements.unrecognizedCount.textContent = String(counters.unrecognized);
    elements.dedupCount.textContent = String(counters.dedup);
    elements.unprintedCount.textContent = String(counters.unprinted);
    elements.signatureFailedCount.textContent = String(counters.signatureFailed);
    // The tab is there only while some file failed its signature check (or while it is chosen).
    elements.signatureFailedTab.hidden = counters.signatureFailed === 0 && state.queueFilter !== 'signature-failed';
    const totals = summaryTotals(visible);
    const amountParts = summaryParts(visible);
    elements.recognizedCount.textContent = String(totals.recognized.count);
    showTotal(elements.recognizedAmount, totals.recognized, amountParts.recognized);
    elements.normalCount.textContent = String(totals.normal.count);
    showTotal(elements.normalAmount, totals.normal, amountParts.normal);
    elements.specialCount.textContent = String(totals.special.count);
    showTotal(elements.specialAmount, totals.special, amountParts.special);
    // Invoices of the visible list that were printed or saved in an earlier run.
    const printed = printedBeforeCount(visible);
    elements.printedBeforeCount.textContent = String(printed);
    elements.printedBeforeSummary.hidden = printed === 0;
    renderProgress(visible);
  }

  return { render, renderProgress };
}
