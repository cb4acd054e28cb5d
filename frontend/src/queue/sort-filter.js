// Sorting and filtering of the queue from its controls: the two sort selects and the filter tabs,
// and whether the selects can be used.
import { FILTERS, sortQueue } from './filters-totals.js';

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
