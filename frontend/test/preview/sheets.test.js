import { describe, expect, it } from 'vitest';
import { DEFAULT_ASPECT_RATIO, buildPreviewUnits, cutIntoSheets, slotCardData, zoomedIn, zoomedOut } from '../../src/preview/sheets.js';
import { pagesOf, queueItem } from '../support/preview-fixtures.js';

describe('cutting units into sheets', () => {
  it.each([
    ['dual', 3, [[0, 1], [2]], 'portrait', 'dual'],
    ['quad', 5, [[0, 1, 2, 3], [4]], 'landscape', 'quad'],
    ['quad', 4, [[0, 1, 2, 3]], 'landscape', 'quad'],
    ['single', 2, [[0], [1]], 'portrait', 'single'],
    ['', 2, [[0], [1]], 'portrait', 'single'],
    ['triple', 1, [[0]], 'portrait', 'single'],
    ['dual', 0, [], 'portrait', 'dual'],
  ])('%s with %i units', (mode, count, slots, orientation, sheetMode) => {
    const sheets = cutIntoSheets(count, mode);
    expect(sheets.map((s) => s.slotIndexes)).toEqual(slots);
    for (const sheet of sheets) expect(sheet).toMatchObject({ mode: sheetMode, orientation });
  });

  it('takes every page of ready items in order and skips items whose pages are unknown', () => {
    const two = queueItem({ pages: pagesOf('two.pdf', 2) });
    const failed = queueItem({ previewStatus: 'failed', pages: [] });
    const pending = queueItem({ previewStatus: 'pending' });
    const one = queueItem();
    const units = buildPreviewUnits([two, failed, pending, one]);
    expect(units.map((u) => [u.file, u.page.pageNo])).toEqual([[two, 1], [two, 2], [one, 1]]);
  });

  it('gives each card its label across sheets, the type name from the record, ratio and formatted amount', () => {
    const item = queueItem({ invoiceType: '14', invoiceTypeName: '增值税电子专用发票', invoiceAmount: 1234.5, invoiceNumber: '00123456', invoiceDate: '2025-01-02' });
    expect(slotCardData({ file: item, page: { width: 600, height: 400 } }, 6)).toEqual({
      label: '第 7 张',
      invoiceTypeText: '增值税电子专用发票',
      aspectRatio: 1.5,
      invoiceNumber: '00123456',
      invoiceDate: '2025-01-02',
      invoiceAmountText: '1,234.50',
    });
    const unknown = queueItem({ invoiceType: '', invoiceTypeName: '', invoiceAmount: null });
    for (const page of [{ width: 0, height: 400 }, { width: 600, height: 0 }, {}, undefined]) {
      const card = slotCardData({ file: unknown, page }, 0);
      expect(card.aspectRatio).toBe(DEFAULT_ASPECT_RATIO);
      expect(card.invoiceTypeText).toBe('');
      expect(card.invoiceAmountText).toBe('');
    }
    // A ticket shows its fare with tax, where the backend read it.
    const ticket = queueItem({ invoiceTypeName: '电子发票(铁路电子客票)', invoiceAmount: 500, totalAmount: 545 });
    const card = slotCardData({ file: ticket, page: {} }, 0);
    expect([card.invoiceTypeText, card.invoiceAmountText]).toEqual(['电子发票(铁路电子客票)', '545.00']);
  });
});

describe('zoom steps', () => {
  it('steps by a tenth with half-up rounding and stops at the bounds', () => {
    const down = [1];
    while (down.length < 7) down.push(zoomedOut(down.at(-1)));
    expect(down).toEqual([1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.5]);
    const up = [0.5];
    while (up.length < 7) up.push(zoomedIn(up.at(-1)));
    expect(up).toEqual([0.5, 0.6, 0.7, 0.8, 0.9, 1, 1]);
  });
});

