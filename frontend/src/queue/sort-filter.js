// Sorting and filtering of the queue from its controls: the two sort selects, the filter tabs and
// the kind select, and whether the selects can be used.
import { FILTERS, kindsPresent, sortQueue } from './filters-totals.js';

/** The queue sorted by the rule the selects show. */
export function sortedByControls(state, elements) {
  return sortQueue(state.queueItems, elements.sortField.value, elements.unrecognizedPlacement.value);
}

/** A known filter name, or 'all'. */
export function knownFilter(value) {
  return FILTERS.includes(value) ? value : 'all';
}

/** The sort selects are off while the queue is empty or being recognised. */
export function renderSortControls(state, elements) {
  const off = state.queueItems.length === 0 || state.isRecognizing;
  elements.sortField.disabled = off;
  elements.unrecognizedPlacement.disabled = off;
}

const ALL_KINDS_TEXT = '全部种类';

/**
 * The kind select offers "全部种类" and the kinds the queue holds, and is off when the sort selects
 * are. A chosen kind the queue no longer holds goes back to every kind; returns whether it did,
 * since the visible list then changes.
 */
export function renderKindFilter(state, elements) {
  const select = elements.kindFilter;
  const kinds = kindsPresent(state.queueItems);
  let reset = false;
  if (state.kindFilter && !kinds.some(({ kind }) => kind === state.kindFilter)) {
    state.kindFilter = '';
    reset = true;
  }
  const wanted = [['', ALL_KINDS_TEXT], ...kinds.map(({ kind, name }) => [kind, name])];
  const shown = Array.from(select.options, (option) => [option.value, option.text]);
  // Rebuilt only when the kinds change: the custom select redraws its list from these options.
  if (JSON.stringify(shown) !== JSON.stringify(wanted)) {
    const doc = select.ownerDocument;
    select.replaceChildren(...wanted.map(([value, text]) => {
      const option = doc.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
  }
  select.value = state.kindFilter;
  select.disabled = state.queueItems.length === 0 || state.isRecognizing;
  return reset;
}
