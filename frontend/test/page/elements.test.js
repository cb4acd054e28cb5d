import { beforeEach, describe, expect, it } from 'vitest';
import { ELEMENT_GROUPS, ELEMENT_SELECTORS, collectElements } from '../../src/page/elements.js';
import { loadPageMarkup } from '../support/page-dom.js';

describe('collectElements', () => {
  beforeEach(() => loadPageMarkup());

  it('finds every element of the map in the page markup, once', () => {
    const elements = collectElements(document);
    for (const [name, selector] of Object.entries(ELEMENT_SELECTORS)) {
      expect(elements[name], name).toBe(document.querySelector(selector));
    }
    expect(elements.invoiceTabs.map((tab) => tab.dataset.filter)).toEqual(['all', 'dedup', 'unrecognized', 'unprinted', 'signature-failed']);
    expect(Object.keys(elements)).toHaveLength(Object.keys(ELEMENT_SELECTORS).length + Object.keys(ELEMENT_GROUPS).length);
    expect(Object.isFrozen(elements)).toBe(true);
  });

  it('every element id in the markup is known to the map, so none is left to be looked up elsewhere', () => {
    const mapped = new Set(Object.values(ELEMENT_SELECTORS).filter((s) => /^#[\w-]+$/.test(s)).map((s) => s.slice(1)));
    // Ids that only serve labels (for=...) and aria references.
    const referenceOnly = new Set(['wish-title', 'history-title', 'update-title', 'export-files-title']);
    const unmapped = Array.from(document.querySelectorAll('[id]'), (el) => el.id).filter((id) => !mapped.has(id) && !referenceOnly.has(id));
    expect(unmapped).toEqual([]);
  });

  it.each([
    ['a renamed id', () => document.getElementById('print-button').setAttribute('id', 'print-btn'), /printButton \(#print-button: 0 个\)/],
    ['a removed class', () => document.querySelector('.preview-box').classList.remove('preview-box'), /previewBox \(\.preview-box: 0 个\)/],
    ['a doubled element', () => document.body.append(document.getElementById('zoom-in').cloneNode()), /zoomIn \(#zoom-in: 2 个\)/],
    ['a missing tab', () => document.querySelector('.invoice-tab').remove(), /invoiceTabs \(\.invoice-tab: 4 个，应为 5 个\)/],
  ])('fails at start-up on %s, naming it', (_, damage, message) => {
    damage();
    expect(() => collectElements(document)).toThrow(message);
  });

  it('names every problem at once', () => {
    document.getElementById('queue').remove();
    document.getElementById('page-list').remove();
    expect(() => collectElements(document)).toThrow(/^页面元素缺失或重复: queue .*; pageList /);
  });
});
