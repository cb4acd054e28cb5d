import { describe, expect, it } from 'vitest';
import { fitCardSize, fitCards, sheetMarkup } from '../../src/preview/render.js';
import { queueItem, sheetSummary } from '../support/preview-fixtures.js';

describe('sheet markup', () => {
  const units = [{ file: queueItem(), page: { width: 600, height: 400 } }];

  it('stops on a record that is not a sheet', () => {
    for (const bad of [null, 'dual', 3, { mode: 'dual' }, { mode: 'dual', slotIndexes: 'x' }]) {
      expect(() => sheetMarkup(bad, 0, units)).toThrow('预览页面数据无效');
    }
  });

  it('draws an unknown mode as two cells and an unknown orientation as portrait', () => {
    document.body.innerHTML = sheetMarkup({ mode: 'hexa', orientation: 'sideways', slotIndexes: [0] }, 0, units);
    expect(sheetSummary(document.body)).toEqual([
      { label: '第 1 页', orientation: 'portrait', landscape: false, grid: 'sheet-grid layout-2', cells: ['第 1 张', null] },
    ]);
  });

  it('escapes every text taken from the invoice', () => {
    const hostile = queueItem({
      invoiceTypeName: '<img src=x onerror="alert(1)">',
      invoiceNumber: '<b>1</b>',
      invoiceDate: '"2025"&\'',
    });
    document.body.innerHTML = sheetMarkup({ mode: 'single', orientation: 'portrait', slotIndexes: [0] }, 0, [{ file: hostile, page: {} }]);
    expect(document.querySelector('img, b')).toBeNull();
    expect(document.querySelector('.invoice-card-type').textContent).toBe('<img src=x onerror="alert(1)">');
    expect(document.querySelector('.invoice-card-number').textContent).toBe('发票号码：<b>1</b>');
    expect(document.querySelector('.invoice-card-date').textContent).toBe('开票日期："2025"&\'');
  });

  it('shows placeholders for missing fields', () => {
    const bare = queueItem({ invoiceType: '', invoiceTypeName: '', invoiceNumber: '', invoiceDate: '', invoiceAmount: null });
    document.body.innerHTML = sheetMarkup({ mode: 'single', orientation: 'portrait', slotIndexes: [0] }, 0, [{ file: bare, page: {} }]);
    const card = document.querySelector('.invoice-card');
    expect(card.dataset.aspectRatio).toBe(String(240 / 140));
    expect(Array.from(card.children, (el) => el.textContent)).toEqual([
      '发票',
      '发票号码：—开票日期：—',
      '占位示例',
      '价税合计（小写）¥ —第 1 张',
    ]);
    expect(card.querySelector('.invoice-card-qr')).not.toBeNull();
  });
});

describe('card fitting', () => {
  it.each([
    ['wide box, card limited by height', 300, 100, 1.5, 150, 100],
    ['tall box, card limited by width', 300, 400, 1.5, 300, 200],
    ['unknown ratio falls back to 240/140', 240, 400, 0, 240, 140],
    ['exact fit', 240, 140, 240 / 140, 240, 140],
  ])('%s', (_name, boxWidth, boxHeight, ratio, width, height) => {
    const size = fitCardSize(boxWidth, boxHeight, ratio);
    expect(size.width).toBeCloseTo(width, 6);
    expect(size.height).toBeCloseTo(height, 6);
  });

  it('sizes every card from one measured cell of its kind and scales it by the zoom', () => {
    const units = [
      { file: queueItem(), page: { width: 600, height: 400 } },
      { file: queueItem(), page: { width: 0, height: 0 } },
      { file: queueItem(), page: { width: 300, height: 600 } },
      { file: queueItem(), page: { width: 600, height: 400 } },
    ];
    document.body.innerHTML = sheetMarkup({ mode: 'dual', orientation: 'portrait', slotIndexes: [0, 1] }, 0, units)
      + sheetMarkup({ mode: 'dual', orientation: 'portrait', slotIndexes: [2] }, 1, units)
      + sheetMarkup({ mode: 'quad', orientation: 'landscape', slotIndexes: [3] }, 2, units);
    const cells = document.querySelectorAll('.sheet-cell');
    let reads = 0;
    Object.defineProperty(cells[0], 'clientWidth', { get: () => { reads += 1; return 360; } });
    Object.defineProperty(cells[0], 'clientHeight', { value: 200 });
    const firstPaper = document.querySelector('.a4-paper');
    Object.defineProperty(firstPaper.previousElementSibling, 'offsetTop', { value: 16 });
    Object.defineProperty(firstPaper, 'offsetTop', { value: 48 });
    Object.defineProperty(firstPaper, 'offsetHeight', { value: 508 });
    const cards = document.querySelectorAll('.invoice-card');

    expect(fitCards(document.body, 0.8)).toBe(3);
    expect(reads).toBe(1);
    expect(Array.from(cards, (card) => card.style.cssText)).toEqual([
      'width: 300px; height: 200px; transform: scale(0.8);',
      `width: ${200 * (240 / 140)}px; height: 200px; transform: scale(0.8);`,
      'width: 100px; height: 200px; transform: scale(0.8);',
      '', // the quad cell has no measurable size here
    ]);
    expect(document.body.style.getPropertyValue('--sheet-height-portrait')).toBe('540px');

    // Given the cards of sheets just added, only those are touched, measured from their own cells.
    for (const card of cards) card.style.cssText = '';
    Object.defineProperty(cells[2], 'clientWidth', { value: 360 });
    Object.defineProperty(cells[2], 'clientHeight', { value: 200 });
    expect(fitCards(document.body, 0.5, [cards[2]])).toBe(1);
    expect(Array.from(cards, (card) => card.style.cssText)).toEqual(['', '', 'width: 100px; height: 200px; transform: scale(0.5);', '']);
  });
});

