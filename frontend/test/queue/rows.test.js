import { describe, expect, it } from 'vitest';
import { createQueueItem } from '../../src/queue/queue-model.js';
import { amountCellMarkup, patchRows, rowMarkup, rowView } from '../../src/queue/rows.js';

function item(fields = {}) {
  return { ...createQueueItem(new File(['x'], 'a.pdf', { type: 'application/pdf' })), localFileId: 'row-1', ...fields };
}

const read = { recognitionStatus: 'ready', invoiceType: '31', invoiceNumber: '25440000000000123456', invoiceDate: '2025-06-01', invoiceAmount: 1234.5 };
const printed = { printHistory: { lastPrinted: '2025-06-02', count: 1, history: [{ printedAt: '2025-06-02 10:00', kind: 'print' }] } };

// A row goes through these while its invoice is read, printed, doubled and previewed.
const states = {
  pending: {},
  recognizing: { recognitionStatus: 'recognizing' },
  read,
  unrecognized: { recognitionStatus: 'unrecognized', recognitionError: '未找到二维码' },
  readAndPrinted: { ...read, ...printed },
  renamed: { ...read, name: '<b>发票 & 收据</b>.pdf' },
  duplicate: { ...read, duplicate: true },
  previewFailed: { ...read, previewStatus: 'failed', previewError: 'Invalid <PDF> structure.' },
  previewFailedOtherwise: { ...read, previewStatus: 'failed', previewError: '读取发票文件失败' },
  hinted: { ...read, hint: true },
  signed: { ...read, signature: { status: 'valid', signer: '某某公司' } },
  tampered: { ...read, signature: { status: 'modified', reason: '签名之后追加了修改' } },
  tamperedDuplicate: { ...read, duplicate: true, signature: { status: 'invalid' } },
  mismatched: { ...read, mismatches: [{ field: 'invoiceNumber', values: [['qr', '25440000000000123456'], ['text', '25440000000000123450']] }] },
};

function table(doc = document) {
  return doc.createElement('div');
}

function viewOf({ duplicate = false, hint = false, ...fields }) {
  const it = item(fields);
  const duplicates = new Set(duplicate ? [it.invoiceNumber] : []);
  return rowView(it, duplicates, hint ? { hint: true, hintOffsetMs: 0 } : {});
}

describe('queue rows', () => {
  const pairs = Object.keys(states).flatMap((from) => Object.keys(states).filter((to) => to !== from).map((to) => [from, to]));

  it.each(pairs)('a row updated in place from %s to %s equals one made for it', (from, to) => {
    const kept = table();
    patchRows(kept, [viewOf(states[from])]);
    const element = kept.firstElementChild;
    patchRows(kept, [viewOf(states[to])]);
    const fresh = table();
    patchRows(fresh, [viewOf(states[to])]);
    expect(kept.firstElementChild).toBe(element);
    expect(kept.innerHTML).toBe(fresh.innerHTML);
  });

  it('a changed row keeps the feedback of a drag in progress', () => {
    const container = table();
    patchRows(container, [viewOf(states.recognizing)]);
    container.firstElementChild.classList.add('is-dragging');
    patchRows(container, [viewOf(states.read)]);
    expect(container.firstElementChild.classList.contains('is-dragging')).toBe(true);
    expect(container.firstElementChild.querySelector('.queue-status').textContent).toBe('正常');
  });

  it('makes new rows together, moves kept ones and numbers them all, within the budget', () => {
    const views = ['a', 'b', 'c', 'd'].map((id) => ({ ...viewOf(states.read), id, key: id }));
    const container = table();
    expect(patchRows(container, views.slice(0, 2))).toBe(true);
    const [a, b] = container.children;
    expect(patchRows(container, [views[3], views[1], views[2], views[0]], { budget: 1 })).toBe(false);
    expect(Array.from(container.children, (row) => row.dataset.id)).toEqual(['d', 'b', 'a']);
    expect(container.children[1]).toBe(b);
    expect(container.children[2]).toBe(a);
    expect(patchRows(container, [views[3], views[1], views[2], views[0]], { budget: 1 })).toBe(true);
    expect(Array.from(container.children, (row) => row.dataset.id + row.firstElementChild.textContent)).toEqual(['d1', 'b2', 'c3', 'a4']);
  });

  it('a sort that moves most rows shows them in the new order without taking any row out; with the set changed too, rows move', async () => {
    const views = Array.from({ length: 100 }, (_, i) => ({ ...viewOf({ ...states.read, name: `发票${i}.pdf` }), id: `r${i}`, key: `r${i}` }));
    views[7] = { ...viewOf({ ...states.duplicate, name: '发票7.pdf' }), id: 'r7', key: 'r7d' };
    const container = table();
    patchRows(container, views);
    const shown = () => Array.from(container.children, (row) => [row.dataset.id, row.firstElementChild.textContent, row.children[1].textContent, row.className]);
    const expected = (list) => list.map((view, i) => [view.id, String(i + 1), view.name, view.className]);

    const mutations = [];
    const observer = new MutationObserver((records) => mutations.push(...records.filter((r) => r.target === container)));
    observer.observe(container, { childList: true });
    const sorted = views.slice().reverse();
    expect(patchRows(container, sorted)).toBe(true);
    await Promise.resolve();
    expect(mutations).toEqual([]);
    expect(shown()).toEqual(expected(sorted));
    // The next render finds every row by its id again and changes nothing.
    const before = Array.from(container.children);
    patchRows(container, sorted);
    expect(Array.from(container.children)).toEqual(before);
    expect(shown()).toEqual(expected(sorted));

    // Sorted again with one row gone: the kept elements move, each still showing its own row.
    const elements = new Map(Array.from(container.children, (row) => [row.dataset.id, row]));
    const fewer = views.slice(1);
    expect(patchRows(container, fewer)).toBe(true);
    expect(shown()).toEqual(expected(fewer));
    expect(Array.from(container.children).every((row) => elements.get(row.dataset.id) === row)).toBe(true);
    observer.disconnect();
  });

  it('a table being filled keeps its rows in place: each slice of new rows is only added after them', async () => {
    const views = Array.from({ length: 200 }, (_, i) => ({ ...viewOf(states.read), id: `r${i}`, key: `r${i}` }));
    const container = table();
    patchRows(container, views, { budget: 30 });
    const removed = [];
    const observer = new MutationObserver((records) => records.forEach((record) => removed.push(...record.removedNodes)));
    observer.observe(container, { childList: true });
    // Taking a row out, even to put it back, makes the engine lay it out again from scratch.
    while (!patchRows(container, views, { budget: 60 }));
    await Promise.resolve();
    observer.disconnect();
    expect(container.children).toHaveLength(200);
    expect(removed).toEqual([]);
  });

  it('works out only the views it needs: the rows shown and the next slice of new ones', () => {
    const made = [];
    const views = {
      length: 1000,
      at: (index) => {
        made.push(index);
        return { ...viewOf(states.recognizing), id: `r${index}`, key: `r${index}` };
      },
    };
    const container = table();
    expect(patchRows(container, views, { budget: 60 })).toBe(false);
    expect(made).toHaveLength(60);
    made.length = 0;
    expect(patchRows(container, views, { budget: 60 })).toBe(false);
    expect(made).toEqual(Array.from({ length: 120 }, (_, index) => index));
    expect(container.children).toHaveLength(120);
    expect(container.lastElementChild.dataset.id).toBe('r119');
  });
});

describe('the amount cell', () => {
  it.each([
    ['价税合计 when read', { invoiceKind: 'vat-normal', invoiceAmount: 100, totalAmount: 113 }, '113.00元', ''],
    ['an old-style QR amount marked as before tax', { invoiceKind: 'vat-special', invoiceAmount: 100, amountExclTax: 100, totalAmount: null }, '100.00元', '未税'],
    ['a 数电 QR amount unmarked', { invoiceKind: 'digital-normal', invoiceAmount: 113, totalAmount: null }, '113.00元', ''],
    ['amounts that do not add up flagged', { invoiceKind: 'digital-normal', invoiceAmount: 107, totalAmount: 107, amountMismatch: true }, '107.00元', '核对'],
  ])('shows %s', (_name, fields, amount, mark) => {
    const view = rowView(item({ ...read, ...fields }), new Set());
    const cell = document.createElement('span');
    cell.innerHTML = amountCellMarkup(view);
    expect(view.amount).toBe(amount);
    expect(cell.querySelector('.queue-amount-mark')?.textContent ?? '').toBe(mark);
    if (mark === '核对') expect(cell.querySelector('[data-tip]').getAttribute('data-tip')).toBe('金额与税额之和与价税合计不符，请核对');
    if (mark === '未税') expect(cell.querySelector('[data-tip]').getAttribute('data-tip')).toBe('二维码金额为不含税金额');
  });

  it('marks a file changed or broken since signing as a doubled one stands out, and words the verdict on hover', () => {
    const element = (fields) => {
      const holder = document.createElement('div');
      holder.innerHTML = rowMarkup(viewOf(fields));
      return holder.firstElementChild;
    };
    const tampered = element(states.tampered);
    expect(tampered.className).toBe('queue-row is-signature-failed');
    const badge = tampered.querySelector('.queue-cell--signature .queue-signature');
    expect([badge.textContent, badge.getAttribute('aria-label')]).toEqual(['被改', '签名后被修改']);
    expect(badge.dataset.tip.split('\n')).toEqual(['签名后被修改', '签名之后文件内容被改动，所示内容不可信', '原因：签名之后追加了修改']);
    expect(element(states.tamperedDuplicate).className).toBe('queue-row is-duplicate is-signature-failed');
    expect(element(states.signed).className).toBe('queue-row');
    expect(element(states.signed).querySelector('.queue-signature').dataset.tip).toContain('自某某公司签名以来未被改动（未向税务机关核验证书）');
    // An image is never checked: no badge at all.
    expect(element(states.read).querySelector('.queue-cell--signature').innerHTML).toBe('');
  });

  it('marks a row whose QR code and text disagree 核对, with both values on hover', () => {
    const view = viewOf({ ...states.mismatched, amountMismatch: true });
    expect(view.amountMark).toBe('mismatch');
    const holder = document.createElement('div');
    holder.innerHTML = amountCellMarkup(view);
    const mark = holder.querySelector('.queue-amount-mark');
    expect(mark.textContent).toBe('核对');
    expect(mark.dataset.tip.split('\n')).toEqual([
      '金额与税额之和与价税合计不符，请核对',
      '发票号码：二维码 25440000000000123456，页面 25440000000000123450',
    ]);
  });
});
