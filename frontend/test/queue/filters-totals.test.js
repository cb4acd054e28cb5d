import { describe, expect, it } from 'vitest';
import { duplicateCopies, filterByKind, filterQueue, kindsPresent, queueCounters, sortQueue, summaryTotals } from '../../src/queue/filters-totals.js';

let next = 0;
function inv(fields) {
  next += 1;
  return { localFileId: `id-${next}`, invoiceType: '', invoiceDate: '', invoiceNumber: '', invoiceAmount: null, recognitionStatus: 'ready', ...fields };
}
const ids = (list) => list.map((item) => item.localFileId);

describe('sortQueue', () => {
  const s1 = inv({ localFileId: '0301-special', invoiceDate: '2025-03-01', invoiceClass: '专票', invoiceNumber: '1' });
  const n1 = inv({ localFileId: '0301-normal', invoiceDate: '2025-03-01', invoiceClass: '普票', invoiceNumber: '2' });
  const s0 = inv({ localFileId: '0201-special', invoiceDate: '2025-02-01', invoiceClass: '专票', invoiceNumber: '3' });

  it('date-only orders by date, then class', () => {
    expect(ids(sortQueue([s1, n1, s0], 'date-only', 'bottom'))).toEqual(['0201-special', '0301-normal', '0301-special']);
  });

  it('type-date orders by class, then date', () => {
    expect(ids(sortQueue([s1, n1, s0], 'type-date', 'bottom'))).toEqual(['0301-normal', '0201-special', '0301-special']);
  });

  it('an unknown field sorts like date-only', () => {
    expect(ids(sortQueue([s1, n1, s0], 'other', 'bottom'))).toEqual(['0201-special', '0301-normal', '0301-special']);
  });

  it('compares the last six characters of the number, then the amount, then the old order', () => {
    const a = inv({ localFileId: 'ends-000120', invoiceDate: '2025-01-01', invoiceNumber: ' 99999999999999000120 ', invoiceAmount: 1 });
    const b = inv({ localFileId: 'ends-000019', invoiceDate: '2025-01-01', invoiceNumber: '11111111111111000019', invoiceAmount: 500 });
    const c = inv({ localFileId: 'same-key-big', invoiceDate: '2025-01-01', invoiceNumber: '22000019', invoiceAmount: 80 });
    const d = inv({ localFileId: 'same-key-small', invoiceDate: '2025-01-01', invoiceNumber: '33000019', invoiceAmount: 'n/a' });
    const e = inv({ localFileId: 'same-key-small-later', invoiceDate: '2025-01-01', invoiceNumber: '44000019', invoiceAmount: null });
    expect(ids(sortQueue([a, b, c, d, e], 'date-only', 'bottom'))).toEqual([
      'same-key-small',
      'same-key-small-later',
      'same-key-big',
      'ends-000019',
      'ends-000120',
    ]);
  });

  it('the class comes from the record, not from the type code; no class sorts as normal', () => {
    const special = inv({ localFileId: 'special', invoiceDate: '2025-01-01', invoiceType: '10', invoiceClass: '专票', invoiceNumber: '1' });
    const fourteen = inv({ localFileId: 'fourteen', invoiceDate: '2025-01-01', invoiceType: '14', invoiceClass: '普票', invoiceNumber: '2' });
    const unclassed = inv({ localFileId: 'unclassed', invoiceDate: '2025-01-01', invoiceType: '01', invoiceNumber: '3' });
    expect(ids(sortQueue([special, fourteen, unclassed], 'date-only', 'bottom'))).toEqual(['fourteen', 'unclassed', 'special']);
  });

  it('an empty date comes first among placed items', () => {
    const dated = inv({ localFileId: 'dated', invoiceDate: '2025-01-01', invoiceNumber: '1' });
    const undated = inv({ localFileId: 'number-only', invoiceNumber: '2' });
    expect(ids(sortQueue([dated, undated], 'date-only', 'bottom'))).toEqual(['number-only', 'dated']);
  });

  describe('placement of items without date and number', () => {
    const late = inv({ localFileId: 'late', invoiceDate: '2025-05-01', invoiceNumber: '1' });
    const early = inv({ localFileId: 'early', invoiceDate: '2025-01-01', invoiceNumber: '2' });
    const unknown = inv({ localFileId: 'unrecognized', recognitionStatus: 'unrecognized' });
    const pending = inv({ localFileId: 'pending', recognitionStatus: 'pending' });
    const amountOnly = inv({ localFileId: 'amount-only', invoiceAmount: 5 });
    const queue = [late, unknown, early, pending, amountOnly];

    it.each([
      ['bottom', ['early', 'late', 'unrecognized', 'pending', 'amount-only']],
      ['top', ['unrecognized', 'pending', 'amount-only', 'early', 'late']],
      ['anything else', ['early', 'late', 'unrecognized', 'pending', 'amount-only']],
      ['keep', ['late', 'unrecognized', 'early', 'pending', 'amount-only']],
    ])('%s', (placement, order) => {
      expect(ids(sortQueue(queue, 'date-only', placement))).toEqual(order);
    });

    it('keep leaves even the placed items alone and does not touch the input', () => {
      const result = sortQueue(queue, 'type-date', 'keep');
      expect(result).not.toBe(queue);
      expect(ids(queue)).toEqual(['late', 'unrecognized', 'early', 'pending', 'amount-only']);
    });
  });
});

describe('filters, counters and totals', () => {
  // Numbers 001, 002 (printed in an earlier run), 001, 003 plus one unrecognised file and one still being read.
  const q = [
    inv({ localFileId: 'a', invoiceNumber: '001', invoiceClass: '专票', invoiceKind: 'vat-special', invoiceAmount: 100 }),
    inv({ localFileId: 'b', invoiceNumber: '002', invoiceClass: '普票', invoiceKind: 'railway', invoiceKindName: '火车票', invoiceAmount: 0.1, printHistory: { lastPrinted: '2026-03-01', count: 1, history: [] }, signature: { status: 'modified' } }),
    inv({ localFileId: 'c', invoiceNumber: ' 001 ', invoiceClass: '专票', invoiceKind: 'vat-special', invoiceAmount: 100 }),
    inv({ localFileId: 'd', invoiceNumber: '003', invoiceAmount: 0.2, signature: { status: 'valid' } }),
    // A file whose fields could not be read still says what its signature proves.
    inv({ localFileId: 'e', recognitionStatus: 'unrecognized', signature: { status: 'invalid' } }),
    inv({ localFileId: 'f', recognitionStatus: 'pending' }),
  ];

  it.each([
    ['all', ['a', 'b', 'c', 'd', 'e', 'f']],
    ['dedup', ['a', 'b', 'd']],
    ['unrecognized', ['e']],
    ['unprinted', ['a', 'c', 'd', 'e', 'f']],
    ['signature-failed', ['b', 'e']],
    ['bogus', ['a', 'b', 'c', 'd', 'e', 'f']],
  ])('the %s view', (filter, visible) => {
    expect(ids(filterQueue(q, filter))).toEqual(visible);
  });

  it('dedup keeps the first copy in current order', () => {
    expect(ids(filterQueue([q[2], q[0]], 'dedup'))).toEqual(['c']);
  });

  it('counters count the whole queue', () => {
    expect(queueCounters(q)).toEqual({ all: 6, dedup: 3, unrecognized: 1, unprinted: 5, signatureFailed: 2 });
  });

  it('totals split by class, with unclassed items as normal and null amounts as 0', () => {
    const totals = summaryTotals([...q, inv({ invoiceNumber: '004', invoiceType: '01', invoiceAmount: null })]);
    expect(totals.recognized).toEqual({ count: 5, total: 100 + 0.1 + 100 + 0.2 });
    expect(totals.special).toEqual({ count: 2, total: 200 });
    // 0.1 + 0.2 in floating point, summed in list order without rounding.
    expect(totals.normal).toEqual({ count: 3, total: 0.1 + 0.2 });
  });

  it('the unrecognized view totals nothing', () => {
    expect(summaryTotals(filterQueue(q, 'unrecognized')).recognized).toEqual({ count: 0, total: 0 });
  });

  it('extra copies come from the visible items', () => {
    expect(duplicateCopies(q, q)).toBe(1);
    expect(duplicateCopies(filterQueue(q, 'dedup'), q)).toBe(0);
    const triple = [...q, inv({ invoiceNumber: '001' })];
    expect(duplicateCopies(triple, triple)).toBe(2);
  });
});

describe('kinds', () => {
  const vat = inv({ localFileId: 'vat', invoiceKind: 'vat-special', invoiceKindName: '增值税专票' });
  const train = inv({ localFileId: 'train', invoiceKind: 'railway', invoiceKindName: '火车票' });
  const flight = inv({ localFileId: 'flight', invoiceKind: 'air', invoiceKindName: '机票' });
  const train2 = inv({ localFileId: 'train2', invoiceKind: 'railway', invoiceKindName: '火车票' });
  const future = inv({ localFileId: 'future', invoiceKind: 'ship', invoiceKindName: '船票' });
  const unread = inv({ localFileId: 'unread', recognitionStatus: 'unrecognized' });
  const q = [future, train, unread, flight, vat, train2];

  it('lists the kinds present once each, known kinds in their order, others after them', () => {
    expect(kindsPresent(q)).toEqual([
      { kind: 'vat-special', name: '增值税专票' },
      { kind: 'railway', name: '火车票' },
      { kind: 'air', name: '机票' },
      { kind: 'ship', name: '船票' },
    ]);
    expect(kindsPresent([unread])).toEqual([]);
  });

  it.each([
    ['', ['future', 'train', 'unread', 'flight', 'vat', 'train2']],
    ['railway', ['train', 'train2']],
    ['ship', ['future']],
    ['toll', []],
  ])('the kind %j shows %j in queue order', (kind, visible) => {
    expect(ids(filterByKind(q, kind))).toEqual(visible);
  });
});
