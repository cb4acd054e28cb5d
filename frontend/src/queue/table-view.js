// The queue table: filter tabs, the empty and filtered-empty states, the drag-guide highlight and
// the rows of the visible list.
import { FILTERS } from './filters-totals.js';
import { duplicateNumbers } from './queue-model.js';
import { patchRows, rowView } from './rows.js';

// Rows made per render: a batch of a thousand new invoices fills the table over a few turns of
// the event loop instead of holding the page while the engine builds every row.
export const ROWS_PER_TURN = 60;
// Rows made by the first render of an empty table: about what a tall window shows. That render
// also lays out the table in place of the empty state; the rows below follow a frame later.
export const FIRST_TURN_ROWS = 30;

/**
 * Renders the table for `visible`, the items the current tab shows, in queue order. Returns false
 * when rows are still to be made by another render.
 */
export function renderQueueTable({ state, elements, guide }, visible) {
  const duplicates = state.queueFilter === 'dedup' ? new Set() : duplicateNumbers(state.queueItems);

  for (const tab of elements.invoiceTabs) {
    const value = FILTERS.includes(tab.dataset.filter) ? tab.dataset.filter : 'all';
    tab.classList.toggle('is-active', value === state.queueFilter);
    tab.setAttribute('aria-selected', String(value === state.queueFilter));
  }
  const empty = state.queueItems.length === 0;
  elements.invoiceArea.classList.toggle('is-empty', empty);
  elements.queueCard.classList.toggle('is-empty', empty);
  const guideDue = guide.isDue(state.queueItems.length);
  elements.queueDragHint.classList.toggle('is-highlighted', guideDue);

  const table = elements.queue;
  if (empty) {
    table.replaceChildren(elements.queueEmptyTemplate.content.cloneNode(true));
    return true;
  }
  if (visible.length === 0) {
    const tip = table.ownerDocument.createElement('div');
    tip.className = 'queue-filter-empty';
    tip.textContent = state.queueFilter === 'dedup' ? '去重后无有效发票' : '当前筛选暂无发票';
    table.replaceChildren(tip);
    return true;
  }
  return patchRows(
    table,
    { length: visible.length, at: (index) => rowView(visible[index], duplicates, index === 0 && guideDue ? guide.hintFor(visible[index]) : {}) },
    { budget: table.querySelector(':scope > .queue-row') ? ROWS_PER_TURN : FIRST_TURN_ROWS },
  );
}
