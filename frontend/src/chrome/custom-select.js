// A styled replacement for a native select. The native select stays in the page, hidden, and
// keeps the value; its listeners get exactly one bubbling change event per choice. Options the
// page puts into the native select later (the kinds of the queue's invoices) show in the list.
const closers = new WeakMap();
const refreshers = new WeakMap();

const SORT_ICON = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M2.5 4h11 M2.5 8h7 M2.5 12h3.5" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/></svg>';
const LAYOUT_ICON = '<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="3" y="1.8" width="10" height="12.4" rx="1.2" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M3 8h10" stroke="currentColor" stroke-width="1.2" stroke-dasharray="1.6 1.2"/></svg>';
const KIND_ICON = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M2.5 3h11L9.4 8.2v4.6l-2.8 1.4v-6z" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round"/></svg>';
const ARROW = '<svg viewBox="0 0 10 10" aria-hidden="true"><path d="M2 3.6 5 6.6l3-3" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round"/></svg>';

/** Closes every open custom-select list of the document. */
export function closeAllCustomSelects(doc) {
  for (const list of doc.querySelectorAll('.custom-select-options.is-open')) {
    closers.get(list)?.();
  }
}

/** Shows the value the page set on a native select directly (setting `value` fires no event). */
export function refreshCustomSelect(select) {
  refreshers.get(select)?.();
}

/**
 * Replaces the select's look. `pageScale()` is the page's current scale: the open list lives
 * outside the scaled frame and sizes its text to match. A `compact` select is the small one of a
 * row of settings: no icon, smaller text.
 */
export function createCustomSelect(select, { pageScale = () => 1, compact = false } = {}) {
  const doc = select.ownerDocument;
  const isKind = select.classList.contains('kind-select');
  const isSort = isKind || select.classList.contains('sort-select');
  const icon = compact ? '' : isKind ? KIND_ICON : isSort ? SORT_ICON : LAYOUT_ICON;
  const fontSize = compact ? 12 : 14;

  const wrapper = doc.createElement('div');
  wrapper.className = 'custom-select';
  select.parentNode.insertBefore(wrapper, select);
  wrapper.appendChild(select);
  select.classList.add('custom-select-native');
  select.hidden = true;

  const trigger = doc.createElement('div');
  const variant = compact ? 'compact' : isSort ? 'sort' : 'layout';
  trigger.className = `custom-select-trigger custom-select-trigger--${variant}`;
  trigger.tabIndex = 0;
  trigger.setAttribute('role', 'button');
  trigger.setAttribute('aria-haspopup', 'listbox');
  if (select.getAttribute('aria-label')) trigger.setAttribute('aria-label', select.getAttribute('aria-label'));
  trigger.innerHTML = (icon ? `<span class="custom-select-icon">${icon}</span>` : '')
    + `<span class="custom-select-value"></span><span class="custom-select-arrow">${ARROW}</span>`;
  wrapper.appendChild(trigger);
  const valueText = trigger.querySelector('.custom-select-value');

  const list = doc.createElement('div');
  list.className = 'custom-select-options';
  list.setAttribute('role', 'listbox');
  let optionElements = [];
  function renderOptions() {
    optionElements = Array.from(select.options).map((option, index) => {
      const item = doc.createElement('div');
      item.className = 'custom-select-option';
      item.setAttribute('role', 'option');
      item.dataset.value = option.value;
      item.dataset.index = String(index);
      item.textContent = option.text;
      item.classList.toggle('selected', index === select.selectedIndex);
      return item;
    });
    list.replaceChildren(...optionElements);
  }
  renderOptions();
  doc.body.appendChild(list);

  function refreshText() {
    valueText.textContent = select.selectedIndex >= 0 ? select.options[select.selectedIndex].text : '';
    for (const item of optionElements) item.classList.toggle('selected', Number(item.dataset.index) === select.selectedIndex);
  }
  refreshers.set(select, refreshText);

  function mirrorDisabled() {
    trigger.classList.toggle('is-disabled', select.disabled);
    trigger.setAttribute('aria-disabled', String(select.disabled));
  }

  function close() {
    list.classList.remove('is-open');
    trigger.classList.remove('is-open');
    for (const prop of ['position', 'left', 'top', 'width', 'fontSize']) list.style[prop] = '';
  }
  closers.set(list, close);

  function open() {
    const rect = trigger.getBoundingClientRect();
    list.style.position = 'fixed';
    list.style.left = `${rect.left}px`;
    list.style.top = `${rect.bottom}px`;
    list.style.width = `${rect.width}px`;
    list.style.fontSize = `${fontSize * pageScale()}px`;
    list.classList.add('is-open');
    trigger.classList.add('is-open');
  }

  trigger.addEventListener('click', (event) => {
    event.stopPropagation();
    if (select.disabled) return;
    if (list.classList.contains('is-open')) {
      close();
      return;
    }
    closeAllCustomSelects(doc);
    open();
  });

  list.addEventListener('click', (event) => {
    event.stopPropagation();
    const item = event.target.closest('.custom-select-option');
    if (!item) return;
    select.selectedIndex = Number(item.dataset.index);
    select.dispatchEvent(new Event('change', { bubbles: true }));
    close();
  });

  // Every change shows, the page's own (a reset of the controls) as well as a choice in the list.
  select.addEventListener('change', refreshText);
  const view = doc.defaultView;
  new view.MutationObserver(mirrorDisabled).observe(select, { attributes: true, attributeFilter: ['disabled'] });
  new view.MutationObserver(() => {
    renderOptions();
    refreshText();
  }).observe(select, { childList: true });
  refreshText();
  mirrorDisabled();
  return { wrapper, trigger, list, close };
}
