// The print ledger on the page: the one lookup per recognised batch (and after every print or
// download) that badges invoices printed before, and the history dialog with its search by
// number, removal of one entry and clearing of all after a confirmation.
import './print-history.css';
import { errorText } from '../base/errors.js';
import { escapeHtml } from '../base/text.js';
import { ACTION_TEXT, applyLookup, baseName, lookupCandidates, lookupKeys } from './print-history.js';

export const HISTORY_LIST_LIMIT = 200;
export const SEARCH_DELAY = 200;

/** One entry of the dialog's list. Every text from the ledger is escaped. */
export function historyRowMarkup(entry) {
  const id = Number.isInteger(entry.id) ? entry.id : '';
  const when = escapeHtml(String(entry.recordedAt ?? '').slice(0, 16));
  const action = escapeHtml(ACTION_TEXT[entry.action] ?? String(entry.action ?? ''));
  const number = escapeHtml(String(entry.invoiceNumber ?? ''));
  const file = escapeHtml(String(entry.fileName ?? ''));
  const outputPath = escapeHtml(String(entry.outputPath ?? ''));
  const output = escapeHtml(baseName(entry.outputPath));
  return `<div class="history-row" data-id="${id}">`
    + `<span class="history-cell history-cell--time">${when}</span>`
    + `<span class="history-cell history-cell--action">${action}</span>`
    + `<span class="history-cell history-cell--number" title="${number}">${number}</span>`
    + `<span class="history-cell history-cell--file" title="${file}">${file}</span>`
    + `<span class="history-cell history-cell--output" title="${outputPath}">${output}</span>`
    + `<button class="history-remove-btn" type="button" data-id="${id}">删除</button>`
    + '</div>';
}

export function createHistoryService({ state, elements, apis, notice, queue, bus, searchDelay = SEARCH_DELAY }) {
  let searchTimer = null;
  // Counts list requests, so that a slow answer never replaces a newer one.
  let listRequest = 0;

  /** Asks the ledger about the recognised items among `items`, in one call, and shows the answers. */
  async function lookup(items) {
    const candidates = lookupCandidates(items);
    if (candidates.length === 0) return;
    let answers;
    try {
      answers = await apis.LookupPrintHistory(lookupKeys(candidates));
    } catch (err) {
      console.error('[打印记录查询失败] ', err);
      return;
    }
    // Items removed meanwhile are no longer shown; setting their field does no harm.
    applyLookup(candidates, answers);
    queue.renderQueue();
    if (state.queueFilter === 'unprinted') queue.publishVisible();
  }

  function refreshQueue() {
    return lookup(state.queueItems);
  }

  /** Opens the ledger at start; a damaged file moved aside, or no ledger at all, is said once. */
  async function open() {
    try {
      const answer = await apis.OpenPrintHistory();
      if (answer?.notice) notice.warning(String(answer.notice));
    } catch (err) {
      notice.warning(`打印记录不可用：${errorText(err)}`);
    }
  }

  function renderList(entries, ledgerEmpty) {
    elements.historyList.innerHTML = entries.map(historyRowMarkup).join('');
    elements.historyEmpty.hidden = entries.length > 0;
    elements.historyEmpty.textContent = elements.historySearchInput.value.trim() ? '没有找到该号码的打印记录' : '暂无打印记录';
    elements.historyClearButton.disabled = ledgerEmpty;
  }

  /** Whether the ledger holds nothing at all; a search that finds nothing does not tell. */
  async function isLedgerEmpty(number, entries) {
    if (entries.length > 0) return false;
    if (!number) return true;
    const any = await apis.ListPrintHistory({ number: '', limit: 1 });
    return !Array.isArray(any) || any.length === 0;
  }

  async function loadList() {
    const request = ++listRequest;
    const number = elements.historySearchInput.value.trim();
    try {
      const answer = await apis.ListPrintHistory({ number, limit: HISTORY_LIST_LIMIT });
      const entries = Array.isArray(answer) ? answer : [];
      const ledgerEmpty = await isLedgerEmpty(number, entries);
      if (request === listRequest) renderList(entries, ledgerEmpty);
    } catch (err) {
      // A ledger that cannot be listed cannot be cleared either.
      if (request === listRequest) renderList([], true);
      notice.error(errorText(err));
    }
  }

  function isOpen() {
    return !elements.historyModal.hidden;
  }

  function openDialog() {
    elements.historySearchInput.value = '';
    elements.historyConfirm.hidden = true;
    elements.historyModal.hidden = false;
    return loadList();
  }

  function closeDialog() {
    clearTimeout(searchTimer);
    searchTimer = null;
    listRequest += 1;
    elements.historyConfirm.hidden = true;
    elements.historyModal.hidden = true;
  }

  function searchChanged() {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      loadList();
    }, searchDelay);
  }

  async function removeEntry(id) {
    try {
      await apis.RemovePrintHistoryEntry(id);
    } catch (err) {
      notice.error(errorText(err));
    }
    await loadList();
    await refreshQueue();
  }

  function askClear() {
    elements.historyConfirm.hidden = false;
  }

  function cancelClear() {
    elements.historyConfirm.hidden = true;
  }

  async function confirmClear() {
    elements.historyConfirm.hidden = true;
    try {
      await apis.ClearPrintHistory();
      notice.success('打印记录已清空');
    } catch (err) {
      notice.error(errorText(err));
    }
    await loadList();
    await refreshQueue();
  }

  // A print or download just recorded its invoices; the queue shows them as printed now.
  bus.on('outputs:delivered', () => {
    refreshQueue();
    if (isOpen()) loadList();
  });
  bus.on('queue:recognized', (items) => {
    lookup(items);
  });

  return { open, lookup, refreshQueue, isOpen, openDialog, closeDialog, searchChanged, loadList, removeEntry, askClear, cancelClear, confirmClear };
}
