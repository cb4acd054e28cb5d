import { beforeEach, describe, expect, it, vi } from 'vitest';
import { closeAllCustomSelects, createCustomSelect, refreshCustomSelect } from '../../src/chrome/custom-select.js';

function buildPage() {
  document.body.innerHTML = `
    <div class="app-frame" data-scale="0.5"></div>
    <select id="sort-field" class="sort-select">
      <option value="date-only" selected>仅按日期排序</option>
      <option value="type-date">先类型再日期</option>
    </select>
    <div class="wrap"><select id="layout-select">
      <option value="dual" selected>A4纸２张发票</option>
      <option value="single">A4纸１张发票</option>
      <option value="quad">A4纸４张发票</option>
    </select></div>`;
  return { sort: document.getElementById('sort-field'), layout: document.getElementById('layout-select') };
}

const flushObservers = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('createCustomSelect', () => {
  let sort;
  let layout;
  beforeEach(() => {
    ({ sort, layout } = buildPage());
  });

  it('builds wrapper, trigger and a list attached to the body', () => {
    const made = createCustomSelect(layout);
    expect(made.wrapper.classList.contains('custom-select')).toBe(true);
    expect(made.wrapper.contains(layout)).toBe(true);
    expect(layout.hidden).toBe(true);
    expect(made.trigger.getAttribute('role')).toBe('button');
    expect(made.trigger.tabIndex).toBe(0);
    expect(made.trigger.classList.contains('custom-select-trigger--layout')).toBe(true);
    expect(made.trigger.textContent).toBe('A4纸２张发票');
    expect(made.list.parentElement).toBe(document.body);
    const options = Array.from(made.list.querySelectorAll('.custom-select-option'));
    expect(options.map((o) => [o.dataset.value, o.textContent, o.classList.contains('selected')])).toEqual([
      ['dual', 'A4纸２张发票', true],
      ['single', 'A4纸１张发票', false],
      ['quad', 'A4纸４张发票', false],
    ]);
    expect(createCustomSelect(sort).trigger.classList.contains('custom-select-trigger--sort')).toBe(true);
  });


  it('fires exactly one bubbling change event on a choice and closes the list', () => {
    const made = createCustomSelect(layout);
    const onSelect = vi.fn();
    const onDocument = vi.fn();
    layout.addEventListener('change', onSelect);
    document.body.addEventListener('change', onDocument);
    made.trigger.click();
    expect(made.list.classList.contains('is-open')).toBe(true);
    made.list.children[2].click();
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(onDocument).toHaveBeenCalledTimes(1);
    expect(layout.value).toBe('quad');
    expect(made.trigger.textContent).toBe('A4纸４张发票');
    expect(made.list.children[2].classList.contains('selected')).toBe(true);
    expect(made.list.children[0].classList.contains('selected')).toBe(false);
    expect(made.list.classList.contains('is-open')).toBe(false);
    expect(made.list.style.position).toBe('');
  });

  it('places the open list under the trigger with the frame-scaled font size', () => {
    const made = createCustomSelect(layout, { pageScale: () => 0.5 });
    made.trigger.getBoundingClientRect = () => ({ left: 30, bottom: 80, width: 200, top: 40, right: 230, height: 40 });
    made.trigger.click();
    expect(made.list.style.position).toBe('fixed');
    expect(made.list.style.left).toBe('30px');
    expect(made.list.style.top).toBe('80px');
    expect(made.list.style.width).toBe('200px');
    expect(made.list.style.fontSize).toBe('7px');
    made.trigger.click();
    expect(made.list.classList.contains('is-open')).toBe(false);
    expect([made.list.style.left, made.list.style.width, made.list.style.fontSize]).toEqual(['', '', '']);
  });

  it('keeps at most one list open', () => {
    const first = createCustomSelect(sort);
    const second = createCustomSelect(layout);
    first.trigger.click();
    second.trigger.click();
    expect(first.list.classList.contains('is-open')).toBe(false);
    expect(second.list.classList.contains('is-open')).toBe(true);
    closeAllCustomSelects(document);
    expect(second.list.classList.contains('is-open')).toBe(false);
  });

  it('mirrors the disabled state and does not open while disabled', async () => {
    const made = createCustomSelect(sort);
    sort.disabled = true;
    await flushObservers();
    expect(made.trigger.classList.contains('is-disabled')).toBe(true);
    made.trigger.click();
    expect(made.list.classList.contains('is-open')).toBe(false);
    sort.disabled = false;
    await flushObservers();
    expect(made.trigger.classList.contains('is-disabled')).toBe(false);
    made.trigger.click();
    expect(made.list.classList.contains('is-open')).toBe(true);
  });

  it('shows options the page puts into the select later, and a choice among them selects it', async () => {
    const made = createCustomSelect(sort);
    sort.replaceChildren(new Option('全部种类', ''), new Option('火车票', 'railway'), new Option('机票', 'air'));
    sort.value = 'air';
    await flushObservers();
    const texts = () => Array.from(made.list.children, (o) => [o.dataset.value, o.textContent, o.classList.contains('selected')]);
    expect(texts()).toEqual([['', '全部种类', false], ['railway', '火车票', false], ['air', '机票', true]]);
    expect(made.trigger.textContent).toBe('机票');
    made.trigger.click();
    made.list.children[1].click();
    expect(sort.value).toBe('railway');
    expect(made.trigger.textContent).toBe('火车票');
    expect(texts().map(([, , selected]) => selected)).toEqual([false, true, false]);
  });

  it('starts disabled when the select already is', () => {
    sort.disabled = true;
    expect(createCustomSelect(sort).trigger.classList.contains('is-disabled')).toBe(true);
  });

  it('does not refresh the trigger when code changes the value', () => {
    const made = createCustomSelect(sort);
    sort.value = 'type-date';
    expect(made.trigger.textContent).toBe('仅按日期排序');
  });

  it('a compact select has no icon and opens its list with the smaller text', () => {
    const made = createCustomSelect(layout, { pageScale: () => 0.5, compact: true });
    expect(made.trigger.className).toBe('custom-select-trigger custom-select-trigger--compact');
    expect(made.trigger.querySelector('.custom-select-icon')).toBe(null);
    made.trigger.click();
    expect(made.list.style.fontSize).toBe('6px');
  });

  it.each([
    ['when the page says so', (select) => refreshCustomSelect(select)],
    ['on a change event the page fires', (select) => select.dispatchEvent(new Event('change'))],
  ])('shows a value the page set %s', (_how, tell) => {
    const made = createCustomSelect(layout);
    layout.value = 'quad';
    tell(layout);
    expect(made.trigger.textContent).toBe('A4纸４张发票');
    expect(Array.from(made.list.children, (o) => o.classList.contains('selected'))).toEqual([false, false, true]);
  });

  it('ignores keys on the trigger', () => {
    const made = createCustomSelect(sort);
    made.trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(made.list.classList.contains('is-open')).toBe(false);
  });
});
