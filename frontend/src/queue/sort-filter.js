// Sorting and filtering of the queue from its controls: the two sort selects, the filter tabs,
// the kind and the category selects, and whether the selects can be used.
import { FILTERS, categoriesPresent, kindsPresent, sortQueue } from './filters-totals.js';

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
const ALL_CATEGORIES_TEXT = '全部类别';

/** Puts `wanted` ([value, text] pairs) into the select, rebuilt only when they change. */
function showChoices(select, wanted, chosen, off) {
  const shown = Array.from(select.options, (option) => [option.value, option.text]);
  // Rebuilt only when the choices change: the custom select redraws its list from these options.
  if (JSON.stringify(shown) !== JSON.stringify(wanted)) {
    const doc = select.ownerDocument;
    select.replaceChildren(...wanted.map(([value, text]) => {
      const option = doc.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
  }
  select.value = chosen;
  select.disabled = off;
}

/**
 * The kind select offers "全部种类" and the kinds the queue holds, and is off when the sort selects
 * are. A chosen kind the queue no longer holds goes back to every kind; returns whether it did,
 * since the visible list then changes.
 */
export function renderKindFilter(state, elements) {
  const kinds = kindsPresent(state.queueItems);
  let reset = false;
  if (state.kindFilter && !kinds.some(({ kind }) => kind === state.kindFilter)) {
    state.kindFilter = '';
    reset = true;
  }
  const wanted = [['', ALL_KINDS_TEXT], ...kinds.map(({ kind, name }) => [kind, name])];
  showChoices(elements.kindFilter, wanted, state.kindFilter, state.queueItems.length === 0 || state.isRecognizing);
  return reset;
}

/**
 * The category select, as the kind select: "全部类别" and the expense categories the queue holds;
 * returns whether a chosen category the queue no longer holds went back to every category.
 */
export function renderCategoryFilter(state, elements) {
  const categories = categoriesPresent(state.queueItems);
  let reset = false;
  if (state.categoryFilter && !categories.includes(state.categoryFilter)) {
    state.categoryFilter = '';
    reset = true;
  }
  const wanted = [['', ALL_CATEGORIES_TEXT], ...categories.map((category) => [category, category])];
  showChoices(elements.categoryFilter, wanted, state.categoryFilter, state.queueItems.length === 0 || state.isRecognizing);
  return reset;
}
