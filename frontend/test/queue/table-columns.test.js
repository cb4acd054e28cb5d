// The queue table's columns as the page's style sheet lays them out. jsdom lays nothing out, so
// this checks the rules that keep figures whole; tests/e2e/queue.test.mjs measures the real cells.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { createQueueItem } from '../../src/queue/queue-model.js';
import { rowMarkup, rowView } from '../../src/queue/rows.js';
import { loadPageMarkup } from '../support/page-dom.js';

const STYLES = readFileSync(resolve(process.cwd(), 'src/styles/main.css'), 'utf8');

/** The declarations of the rule with exactly this selector list. */
function declarations(selector) {
  const style = document.createElement('style');
  style.textContent = STYLES;
  document.head.append(style);
  const rule = Array.from(style.sheet.cssRules).find((r) => r.selectorText?.replace(/\s+/g, ' ') === selector);
  style.remove();
  return rule?.style;
}

/** The tracks of a grid-template-columns value, split at the top level. */
function tracks(value) {
  const list = [];
  let depth = 0;
  let current = '';
  for (const ch of value.trim()) {
    if (ch === '(') depth += 1;
    if (ch === ')') depth -= 1;
    if (/\s/.test(ch) && depth === 0) {
      if (current) list.push(current);
      current = '';
    } else {
      current += ch;
    }
  }
  if (current) list.push(current);
  return list;
}

describe('the queue table columns', () => {
  let columns;
  let headers;
  let cells;
  beforeAll(() => {
    loadPageMarkup();
    columns = tracks(declarations('.queue-head, .queue-row').getPropertyValue('grid-template-columns'));
    headers = Array.from(document.querySelectorAll('.queue-head > span'), (span) => span.textContent);
    const item = { ...createQueueItem(new File(['x'], 'a.pdf')), localFileId: 'r', recognitionStatus: 'ready', invoiceType: '04', invoiceNumber: '12345678', invoiceDate: '2025-06-01', invoiceAmount: -99999999.99 };
    const template = document.createElement('template');
    template.innerHTML = rowMarkup(rowView(item, new Set()));
    cells = Array.from(template.content.firstElementChild.children, (cell) => cell.className.replace('queue-cell queue-cell--', ''));
  });

  it('has one column each for the head and the cells of a row', () => {
    expect(headers).toHaveLength(columns.length);
    expect(cells).toHaveLength(columns.length);
  });

  it('lets only the file name grow and shrink; every other column keeps a fixed width', () => {
    const flexible = columns.map((track, index) => [track, index]).filter(([track]) => !/^\d+px$/.test(track));
    expect(flexible.map(([, index]) => [headers[index], cells[index]])).toEqual([['发票名称', 'name']]);
    expect(flexible[0][0]).toMatch(/^minmax\(\d+px, 1fr\)$/);
    // Wide enough for "-99,999,999.99元" and its mark in the page's 14 px font (measured in e2e).
    expect(Number.parseInt(columns[cells.indexOf('amount')], 10)).toBeGreaterThanOrEqual(150);
  });

  it('scrolls sideways only when the columns at their least do not fit', () => {
    expect(declarations('.queue-table').getPropertyValue('min-width')).toBe('min-content');
  });
});
