import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSheetPainter } from '../../src/preview/sheet-painter.js';
import { sheetMarkup } from '../../src/preview/render.js';
import { cutIntoSheets } from '../../src/preview/sheets.js';
import { queueItem } from '../support/preview-fixtures.js';

const PAPER_PX = 416; // drawn paper width; 595 pt wide sheets give 0.7 px per point
const SETTLE_MS = 250;

/** An IntersectionObserver whose reports the test makes: `report([...indexes])` of shown sheets. */
function installObserver() {
  const observers = [];
  window.IntersectionObserver = class {
    constructor(callback, options) {
      this.callback = callback;
      this.options = options;
      this.targets = [];
      observers.push(this);
    }
    observe(target) {
      this.targets.push(target);
    }
    disconnect() {
      this.targets = [];
    }
  };
  return {
    report(shown) {
      const live = observers.at(-1);
      live.callback(live.targets.map((target, i) => ({ target, isIntersecting: shown.includes(i) })));
    },
    current: () => observers.at(-1),
  };
}

/** A layout as the backend gives it: one box per unit, shrunk by `scale` about its centre. */
function dualLayout(count, scale = 1) {
  return {
    sheetWidth: 595,
    sheetHeight: 842,
    cellsPerSheet: 2,
    dividers: [[0, 421, 595, 421]],
    placements: Array.from({ length: count }, (_, i) => {
      const box = { x: 10, y: i % 2 === 0 ? 531.5 : 110.5, width: 300, height: 200 };
      const content = { x: box.x + (box.width * (1 - scale)) / 2, y: box.y + (box.height * (1 - scale)) / 2, width: box.width * scale, height: box.height * scale };
      return { sheet: Math.floor(i / 2), cell: i % 2, box, turn: i === 1 ? 90 : 0, scale: 1, content };
    }),
  };
}

/** A renderer that hands out canvases when told to, recording each request. */
function fakeRenderer() {
  const calls = [];
  const renderPage = vi.fn((unit, size) => {
    let settle;
    const promise = new Promise((resolve, reject) => {
      settle = { resolve, reject };
    });
    promise.cancel = vi.fn();
    calls.push({ unit, size, promise, ...settle });
    return promise;
  });
  return {
    renderPage,
    calls,
    async finishAll() {
      for (const call of calls.splice(0)) call.resolve(Object.assign(document.createElement('canvas'), { width: call.size.width, height: call.size.height }));
      await Promise.resolve();
    },
  };
}

describe('the sheet painter', () => {
  let list;
  let box;
  let observer;
  let renderer;
  let painter;

  function drawSheets(units, mode = 'dual') {
    list.innerHTML = cutIntoSheets(units.length, mode).map((sheet, i) => sheetMarkup(sheet, i, units)).join('');
  }

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    document.body.innerHTML = '<div class="preview-box"><div id="page-list"></div></div>';
    box = document.querySelector('.preview-box');
    list = document.getElementById('page-list');
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      const width = this.classList.contains('a4-paper') ? PAPER_PX : 0;
      return { left: 0, top: 0, width, height: width * 1.4, right: width, bottom: width * 1.4 };
    });
    window.devicePixelRatio = 2;
    observer = installObserver();
    renderer = fakeRenderer();
    painter = createSheetPainter({ list, box, win: window, renderPage: renderer.renderPage, concurrency: 3 });
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.IntersectionObserver;
  });

  const unitsOf = (count) => Array.from({ length: count }, () => ({ file: queueItem(), page: { pageNo: 1, width: 300, height: 200 } }));
  const canvasesOn = (sheet) => list.querySelectorAll('.preview-sheet')[sheet].querySelectorAll('canvas').length;

  it('draws the sheets in view and one ahead, each page in its box at the resolution it needs', async () => {
    const units = unitsOf(12); // six sheets
    drawSheets(units);
    painter.show({ layout: dualLayout(12), units });
    expect(renderer.calls).toHaveLength(0); // nothing is known to be in view yet
    expect(observer.current().options.root).toBe(box);

    observer.report([0]);
    // Sheet 1 is in view, sheet 2 the next one ahead; three renders at most run at once.
    expect(renderer.calls.map((c) => units.indexOf(c.unit))).toEqual([0, 1, 2]);
    const scale = (PAPER_PX / 595) * 2;
    expect(renderer.calls[0].size).toEqual({ width: Math.round(300 * scale), height: Math.round(200 * scale), turn: 0 });
    expect(renderer.calls[1].size.turn).toBe(90);

    const slot = list.querySelector('.sheet-page[data-unit="0"]');
    expect([slot.style.left, slot.style.top, slot.style.width, slot.style.height].map(parseFloat)).toEqual([
      expect.closeTo((10 / 595) * 100, 6),
      expect.closeTo(((842 - 531.5 - 200) / 842) * 100, 6),
      expect.closeTo((300 / 595) * 100, 6),
      expect.closeTo((200 / 842) * 100, 6),
    ]);
    const divider = list.querySelector('.sheet-divider.horizontal');
    expect(parseFloat(divider.style.top)).toBeCloseTo(50, 6);

    const firstCell = list.querySelector('.sheet-cell');
    expect(firstCell.classList.contains('has-page')).toBe(false); // the card holds the place meanwhile
    await renderer.finishAll();
    expect(slot.querySelector('canvas')).not.toBeNull();
    expect(firstCell.classList.contains('has-page')).toBe(true);
    await renderer.finishAll();
    expect([0, 1, 2, 3, 4, 5].map(canvasesOn)).toEqual([2, 2, 0, 0, 0, 0]);
    expect(painter.stats()).toMatchObject({ live: 4, pending: 0, renders: 4 });
  });

  it('releases the canvases of sheets scrolled far away and shows their cards again', async () => {
    const units = unitsOf(20); // ten sheets
    drawSheets(units);
    painter.show({ layout: dualLayout(20), units });
    observer.report([0]);
    await renderer.finishAll();
    await renderer.finishAll();
    const first = list.querySelectorAll('.preview-sheet')[0].querySelector('canvas');

    box.scrollTop = 4000;
    box.dispatchEvent(new Event('scroll'));
    observer.report([7]);
    await renderer.finishAll();
    await renderer.finishAll();
    expect([0, 1, 5, 6, 7, 8, 9].map(canvasesOn)).toEqual([0, 0, 0, 0, 2, 2, 0]);
    expect(first.width).toBe(0);
    expect(first.isConnected).toBe(false);
    expect(list.querySelector('.sheet-cell').classList.contains('has-page')).toBe(false);

    // Scrolling back up, the next sheet ahead is the one above.
    box.scrollTop = 3000;
    box.dispatchEvent(new Event('scroll'));
    observer.report([6]);
    const drawn = renderer.calls.map((c) => units.indexOf(c.unit));
    await renderer.finishAll();
    drawn.push(...renderer.calls.map((c) => units.indexOf(c.unit)));
    await renderer.finishAll();
    // The sheet in view first, then the one above it.
    expect(drawn).toEqual([12, 13, 10, 11]);
    // Sheet 9 is within reach of the drawn ones and keeps its canvases.
    expect([5, 6, 7, 8].map(canvasesOn)).toEqual([2, 2, 2, 2]);
    expect(painter.stats().live).toBe(8);
  });

  it('starts on the sheets already drawn and takes the later ones as they come, measuring the paper once', async () => {
    const units = unitsOf(12); // six sheets
    drawSheets(units);
    const sheetEls = Array.from(list.querySelectorAll('.preview-sheet'));
    sheetEls.slice(2).forEach((sheet) => sheet.remove()); // only the first slice is in so far
    painter.show({ layout: dualLayout(12), units });
    expect(observer.current().targets).toHaveLength(2);
    observer.report([0, 1]);
    expect(renderer.calls.map((c) => units.indexOf(c.unit))).toEqual([0, 1, 2]);
    await renderer.finishAll();

    list.append(...sheetEls.slice(2));
    painter.sheetsAdded();
    expect(observer.current().targets).toHaveLength(6);
    await renderer.finishAll();
    box.scrollTop = 1000;
    box.dispatchEvent(new Event('scroll'));
    observer.report([2]);
    await renderer.finishAll();
    await renderer.finishAll();
    expect([0, 1, 2, 3, 4, 5].map(canvasesOn)).toEqual([2, 2, 2, 2, 0, 0]);
    // Every paper is as wide as the first: slots going in never make it measure again.
    const papersMeasured = HTMLElement.prototype.getBoundingClientRect.mock.contexts.filter((el) => el.classList.contains('a4-paper'));
    expect(papersMeasured).toHaveLength(1);
    // A new pane size is measured anew.
    painter.resized();
    vi.advanceTimersByTime(SETTLE_MS);
    expect(HTMLElement.prototype.getBoundingClientRect.mock.contexts.filter((el) => el.classList.contains('a4-paper'))).toHaveLength(2);
  });

  it('keeps the card, with the failure, for a page that cannot be drawn, and does not retry it', async () => {
    const units = unitsOf(2);
    drawSheets(units);
    painter.show({ layout: dualLayout(2), units });
    observer.report([0]);
    renderer.calls[0].reject(new Error('无效的 PDF 结构'));
    await renderer.finishAll();
    const [failedCell, drawnCell] = list.querySelectorAll('.sheet-cell');
    expect(failedCell.classList.contains('has-page')).toBe(false);
    expect(failedCell.querySelector('.invoice-card-failure').textContent).toBe('页面无法显示：无效的 PDF 结构');
    expect(drawnCell.classList.contains('has-page')).toBe(true);
    observer.report([0]);
    expect(renderer.calls).toHaveLength(0);
    expect(painter.stats()).toMatchObject({ live: 1, failed: 1 });
  });

  it('moves drawn pages into new sheets after a reorder or removal instead of drawing them again', async () => {
    const units = unitsOf(4);
    drawSheets(units);
    painter.show({ layout: dualLayout(4), units });
    observer.report([0, 1]);
    await renderer.finishAll();
    await renderer.finishAll();
    const canvasOf = (unit) => list.querySelector(`.sheet-page[data-unit="${unit}"] canvas`);
    const before = [0, 2, 3].map(canvasOf);

    // The second invoice is removed and the last moves to the front: turns and boxes stay alike
    // for units that keep their cell kind, so only a changed page is drawn again.
    const next = [units[3], units[0], units[2]];
    drawSheets(next);
    const layout = dualLayout(3);
    layout.placements.forEach((p) => { p.turn = 0; });
    painter.show({ layout, units: next });
    expect(renderer.calls).toHaveLength(0);
    expect([canvasOf(0), canvasOf(1), canvasOf(2)]).toEqual([before[2], before[0], before[1]]);
    expect(painter.stats().live).toBe(3);
  });

  it('shows a zoom at once with the canvases it has, and draws them sharper once it settles', async () => {
    const units = unitsOf(2);
    drawSheets(units);
    painter.show({ layout: dualLayout(2), units });
    observer.report([0]);
    await renderer.finishAll();
    const canvas = list.querySelector('.sheet-page[data-unit="0"] canvas');

    drawSheets(units);
    painter.show({ layout: dualLayout(2, 0.5), units });
    const content = list.querySelector('.sheet-page[data-unit="0"] .sheet-page-content');
    expect(content.querySelector('canvas')).toBe(canvas);
    expect([content.style.left, content.style.top, content.style.width, content.style.height].map(parseFloat)).toEqual([25, 25, 50, 50]);
    expect(renderer.calls).toHaveLength(0);

    vi.advanceTimersByTime(SETTLE_MS);
    expect(renderer.calls.map((c) => c.size.width)).toEqual([Math.round(150 * (PAPER_PX / 595) * 2), Math.round(150 * (PAPER_PX / 595) * 2)]);
    await renderer.finishAll();
    expect(canvas.width).toBe(0);
    expect(content.querySelector('canvas').width).toBe(Math.round(150 * (PAPER_PX / 595) * 2));
    expect(painter.stats().live).toBe(2);
  });

  describe('with first pictures', () => {
    let pictures;
    const HOLD_MS = 400;
    const indexesOf = (calls, units) => calls.map((c) => units.indexOf(c.unit));
    const firstPasses = () => list.querySelectorAll('canvas.is-first-pass').length;

    beforeEach(() => {
      pictures = fakeRenderer();
      painter = createSheetPainter({ list, box, win: window, renderPage: renderer.renderPage, renderPreview: pictures.renderPage, concurrency: 3, previewHoldMs: HOLD_MS });
    });

    it('shows the cells in view first as pictures, draws their pages once those are in, and swaps them', async () => {
      const units = unitsOf(8); // four sheets
      drawSheets(units);
      painter.show({ layout: dualLayout(8), units });
      observer.report([0, 1]);
      // Every cell of the sheets in view at once (not the one ahead), at the size the page is drawn at.
      expect(indexesOf(pictures.calls, units)).toEqual([0, 1, 2, 3]);
      expect(pictures.calls[1].size).toEqual({ width: Math.round(300 * (PAPER_PX / 595) * 2), height: Math.round(200 * (PAPER_PX / 595) * 2), turn: 90 });
      expect(renderer.calls).toHaveLength(0); // the pages wait for the pictures

      const early = pictures.calls.slice(0, 1);
      pictures.calls.splice(0, 1);
      early[0].resolve(Object.assign(document.createElement('canvas'), { width: 1, height: 1 }));
      await Promise.resolve();
      await Promise.resolve();
      expect(firstPasses()).toBe(1);
      expect(list.querySelector('.sheet-cell').classList.contains('has-page')).toBe(true);
      expect(renderer.calls).toHaveLength(0); // three pictures still to come

      await pictures.finishAll();
      await Promise.resolve();
      expect([0, 1, 2, 3].map(canvasesOn)).toEqual([2, 2, 0, 0]);
      expect(firstPasses()).toBe(4);
      expect(indexesOf(renderer.calls, units)).toEqual([0, 1, 2]); // three at once
      const picture = list.querySelector('.sheet-page[data-unit="0"] canvas');

      await renderer.finishAll();
      await renderer.finishAll();
      await renderer.finishAll();
      expect(picture.width).toBe(0);
      expect(firstPasses()).toBe(0);
      expect([0, 1, 2, 3].map(canvasesOn)).toEqual([2, 2, 2, 0]);
      expect(pictures.calls).toHaveLength(0); // a drawn page is never asked for again as a picture
      expect(painter.stats()).toMatchObject({ live: 6, pending: 0, renders: 6, previews: 4 });
    });

    it('asks for no pictures while the pane scrolls, and for those in view once it rests', async () => {
      const units = unitsOf(12); // six sheets
      drawSheets(units);
      painter.show({ layout: dualLayout(12), units });
      box.scrollTop = 1000;
      box.dispatchEvent(new Event('scroll'));
      observer.report([2, 3]);
      expect(pictures.calls).toHaveLength(0);
      expect(indexesOf(renderer.calls, units)).toEqual([4, 5, 6]); // pdf.js goes on as without pictures
      vi.advanceTimersByTime(300);
      // The cell in view that pdf.js is not drawing yet.
      expect(indexesOf(pictures.calls, units)).toEqual([7]);

      // A new layout replaces the list, which moves its position: that is not scrolling.
      box.scrollTop = 0;
      box.dispatchEvent(new Event('scroll'));
      pictures.calls.splice(0);
      drawSheets(units);
      painter.show({ layout: dualLayout(12), units });
      observer.report([0]);
      expect(indexesOf(pictures.calls, units)).toEqual([0, 1]);
    });

    it('draws the pages anyway when the pictures are late or fail; a page that cannot be drawn shows its card', async () => {
      const units = unitsOf(2);
      drawSheets(units);
      painter.show({ layout: dualLayout(2), units });
      observer.report([0]);
      expect(pictures.calls).toHaveLength(2);
      vi.advanceTimersByTime(HOLD_MS);
      expect(indexesOf(renderer.calls, units)).toEqual([0, 1]);

      pictures.calls[0].reject(new Error('无法打开PDF文件'));
      pictures.calls[1].resolve(Object.assign(document.createElement('canvas'), { width: 1, height: 1 }));
      pictures.calls.splice(0);
      await Promise.resolve();
      await Promise.resolve();
      const [firstCell, secondCell] = list.querySelectorAll('.sheet-cell');
      expect(firstCell.querySelector('.invoice-card-failure')).toBeNull(); // the page itself has the last word
      expect(secondCell.classList.contains('has-page')).toBe(true);

      renderer.calls[1].reject(new Error('无效的 PDF 结构'));
      renderer.calls.splice(1);
      await renderer.finishAll();
      await Promise.resolve();
      expect(firstCell.classList.contains('has-page')).toBe(true);
      expect(secondCell.classList.contains('has-page')).toBe(false);
      expect(secondCell.querySelector('.invoice-card-failure').textContent).toBe('页面无法显示：无效的 PDF 结构');
      expect(firstPasses()).toBe(0);
      expect(painter.stats()).toMatchObject({ live: 1, failed: 1, pending: 0 });
    });
  });

  it('lets go of everything when the sheets are gone', async () => {
    const units = unitsOf(4);
    drawSheets(units);
    painter.show({ layout: dualLayout(4), units });
    observer.report([0]);
    await renderer.finishAll();
    const pending = renderer.calls[0];
    expect(pending).toBeDefined();
    painter.clear();
    expect(pending.promise.cancel).toHaveBeenCalled();
    expect(painter.stats()).toMatchObject({ live: 0, pending: 0 });
    expect(observer.current().targets).toHaveLength(0);
  });
});
