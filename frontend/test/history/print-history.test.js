import { describe, expect, it } from 'vitest';
import {
  applyLookup,
  baseName,
  deliveredInvoices,
  historyTipText,
  lookupCandidates,
  lookupKeys,
  printedBadgeMarkup,
  printedBeforeCount,
} from '../../src/history/print-history.js';
import { queueItem } from '../support/preview-fixtures.js';

const printed = (lastPrinted, history = [], count = history.length) => ({ lastPrinted, count, history });

describe('print history of queued invoices', () => {
  it('asks only about recognised items with a number, by type, code and number', () => {
    const items = [
      queueItem({ localFileId: 'a', invoiceType: '10', invoiceCode: '044001900111', invoiceNumber: '00000001' }),
      queueItem({ localFileId: 'b', recognitionStatus: 'unrecognized', invoiceNumber: '' }),
      queueItem({ localFileId: 'c', recognitionStatus: 'pending', invoiceNumber: '' }),
      queueItem({ localFileId: 'd', invoiceType: '31', invoiceCode: '', invoiceNumber: ' 2544200000012 ' }),
      queueItem({ localFileId: 'e', invoiceNumber: '   ' }),
    ];
    const candidates = lookupCandidates(items);
    expect(candidates.map((item) => item.localFileId)).toEqual(['a', 'd']);
    expect(lookupKeys(candidates)).toEqual([
      { invoiceType: '10', invoiceCode: '044001900111', invoiceNumber: '00000001' },
      { invoiceType: '31', invoiceCode: '', invoiceNumber: ' 2544200000012 ' },
    ]);
  });

  it('stores each answer on its item and counts the items printed before', () => {
    const items = [queueItem(), queueItem(), queueItem()];
    applyLookup(items, [printed('2026-03-01'), null, { count: 1 }]);
    expect(items.map((item) => item.printHistory?.lastPrinted ?? null)).toEqual(['2026-03-01', null, null]);
    expect(printedBeforeCount(items)).toBe(1);
    applyLookup(items, null);
    expect(printedBeforeCount(items)).toBe(0);
  });

  it.each([
    ['/tmp/kova_print_20260301_090000.pdf', 'kova_print_20260301_090000.pdf'],
    ['C:\\Users\\me\\Downloads\\岫禾发票打印助手-下载\\合并.pdf', '合并.pdf'],
    ['plain.pdf', 'plain.pdf'],
    [undefined, ''],
  ])('names the output file of %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it('lists each action with its time and output file on hover, newest first, and says how many are older', () => {
    const history = [
      { action: 'download', recordedAt: '2026-04-02 10:30:15', outputPath: '/home/u/Downloads/合并.pdf' },
      { action: 'print', recordedAt: '2026-03-01 09:00:00', outputPath: '/tmp/kova_print_20260301_090000.pdf' },
    ];
    expect(historyTipText(printed('2026-04-02', history))).toBe(
      '2026-04-02 10:30 下载 → 合并.pdf\n2026-03-01 09:00 打印 → kova_print_20260301_090000.pdf',
    );
    expect(historyTipText(printed('2026-04-02', history, 12)).split('\n').at(-1)).toBe('另有 10 条较早的记录');
  });

  it('badges a printed item with the date and an escaped history, and nothing else', () => {
    const item = queueItem({
      printHistory: printed('2026-03-01', [{ action: 'print', recordedAt: '2026-03-01 09:00:00', outputPath: '/tmp/"><img src=x>.pdf' }]),
    });
    const holder = document.createElement('div');
    holder.innerHTML = printedBadgeMarkup(item);
    const badge = holder.querySelector('.queue-printed');
    expect(badge.textContent).toBe('已打印2026-03-01');
    expect(badge.getAttribute('data-tip')).toBe('2026-03-01 09:00 打印 → "><img src=x>.pdf');
    expect(holder.querySelector('img')).toBeNull();
    expect(printedBadgeMarkup(queueItem())).toBe('');
  });

  it('tells the ledger about the recognised items a request sends, with their fields and file ids', () => {
    const items = [
      queueItem({ backendFileId: 'a-1', name: 'a.pdf', invoiceType: '10', invoiceCode: '044001900111', invoiceNumber: ' 00000001 ', invoiceDate: '2025-06-16', invoiceAmount: 12.5, invoiceCheckCode: '123' }),
      queueItem({ backendFileId: 'u-1', recognitionStatus: 'unrecognized', invoiceNumber: '' }),
      queueItem({ backendFileId: '', invoiceNumber: '00000003' }),
      queueItem({ backendFileId: 'n-1', invoiceNumber: '00000004', invoiceAmount: null, signature: { status: 'modified', signer: '某某' } }),
    ];
    expect(deliveredInvoices(items)).toEqual([
      { fileId: 'a-1', name: 'a.pdf', invoiceType: '10', invoiceCode: '044001900111', invoiceNumber: '00000001', invoiceDate: '2025-06-16', invoiceAmount: 12.5, invoiceCheckCode: '123' },
      // The verdict shown goes with the print, for the ledger and the summary sheet.
      expect.objectContaining({ fileId: 'n-1', invoiceNumber: '00000004', invoiceAmount: null, signature: { status: 'modified' } }),
    ]);
  });
});
