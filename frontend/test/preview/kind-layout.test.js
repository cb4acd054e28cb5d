import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildGeneratePdfRequest } from '../../src/outputs/pdf-request.js';
import { createSummaryPages, SUMMARY_CANVAS } from '../../src/preview/summary-pages.js';
import { showSummarySheets } from '../../src/preview/summary-sheet.js';
import { callsOf, fillQueue, queueItem, sheetSummary, startPreviewPage } from '../support/preview-fixtures.js';

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const railway = () => queueItem({ invoiceKind: 'railway' });
const air = () => queueItem({ invoiceKind: 'air' });
const invoice = () => queueItem({ invoiceKind: 'digital-special' });
const photo = () => queueItem({ kind: 'image', mimeType: 'image/png', invoiceKind: 'vat-normal' });
const unknown = () => queueItem({ invoiceKind: '' });

function choose(select, value) {
  select.value = value;
  select.dispatchEvent(new Event('change'));
}

describe('按种类分组 in the preview pane', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('shows the group selects only while chosen, with the remembered layouts, and remembers a change', async () => {
    const { bridge, ctx } = startPreviewPage({ results: { GetKindLayouts: { railway: 'eight', air: 'bogus' } } });
    const { elements, state } = ctx;
    await nextTurn();
    expect(elements.kindLayouts.hidden).toBe(true);
    expect(state.kindLayouts).toEqual({ invoices: 'dual', railway: 'eight', air: 'quad', photos: 'single', other: 'single' });

    choose(elements.layoutSelect, 'by-kind');
    expect(elements.kindLayouts.hidden).toBe(false);
    const selects = Object.fromEntries(elements.kindLayoutSelects.map((s) => [s.dataset.group, s]));
    expect(Object.keys(selects)).toEqual(['invoices', 'railway', 'air', 'photos', 'other']);
    expect(Object.values(selects).map((s) => s.value)).toEqual(['dual', 'eight', 'quad', 'single', 'single']);
    expect(Array.from(selects.air.options, (o) => o.value)).toEqual(['single', 'dual', 'quad', 'six', 'eight']);

    choose(selects.invoices, 'six');
    expect(state.kindLayouts.invoices).toBe('six');
    await nextTurn();
    expect(callsOf(bridge, 'SetKindLayouts')).toEqual([[{ invoices: 'six' }]]);

    choose(elements.layoutSelect, 'quad');
    expect(elements.kindLayouts.hidden).toBe(true);
  });

  it('offers the group layouts in the custom select of the page, which shows the remembered ones and remembers a choice', async () => {
    const { bridge, ctx } = startPreviewPage({ results: { GetKindLayouts: { railway: 'eight' } } });
    const { elements, state } = ctx;
    await nextTurn();
    choose(elements.layoutSelect, 'by-kind');
    const triggers = elements.kindLayoutSelects.map((select) => select.closest('.custom-select').querySelector('.custom-select-trigger'));
    expect(elements.kindLayoutSelects.every((select) => select.hidden)).toBe(true);
    expect(triggers.map((trigger) => [trigger.getAttribute('aria-label'), trigger.textContent])).toEqual([
      ['发票排版', '２张/页'], ['火车票排版', '８张/页'], ['机票排版', '４张/页'], ['图片排版', '１张/页'], ['其他排版', '１张/页'],
    ]);

    triggers[2].click();
    const list = Array.from(document.querySelectorAll('.custom-select-options.is-open'));
    expect(list).toHaveLength(1);
    list[0].querySelector('[data-value="six"]').click();
    expect([state.kindLayouts.air, triggers[2].textContent, list[0].classList.contains('is-open')]).toEqual(['six', '６张/页', false]);
    await nextTurn();
    expect(callsOf(bridge, 'SetKindLayouts')).toEqual([[{ air: 'six' }]]);
  });

  it('lays the groups out from new sheets in the fixed order, each in its layout and orientation', async () => {
    const { bridge, ctx } = startPreviewPage();
    const { elements, state } = ctx;
    const items = [railway(), invoice(), photo(), air(), railway(), unknown(), invoice(), railway()];
    fillQueue(ctx, items);
    choose(elements.layoutSelect, 'by-kind');
    await nextTurn();
    const label = (i) => `第 ${i + 1} 张`;
    expect(sheetSummary(elements.pageList).map((s) => [s.orientation, s.grid, s.cells])).toEqual([
      ['portrait', 'sheet-grid layout-2', [label(1), label(6)]],
      ['landscape', 'sheet-grid layout-4', [label(0), label(4), label(7), null]],
      ['landscape', 'sheet-grid layout-4', [label(3), null, null, null]],
      ['portrait', 'sheet-grid layout-1', [label(2)]],
      ['portrait', 'sheet-grid layout-1', [label(5)]],
    ]);
    // The backend is asked with each page's group, in queue order, and the groups' layouts.
    const [request] = callsOf(bridge, 'GetSheetLayout').at(-1);
    expect(request.layoutMode).toBe('by-kind');
    expect(request.pages.map((p) => p.group)).toEqual(['railway', 'invoices', 'photos', 'air', 'railway', 'other', 'invoices', 'railway']);
    expect(request.kindLayouts).toEqual(state.kindLayouts);

    // Eight railway tickets a sheet: one portrait sheet of eight cells for the three.
    choose(elements.kindLayoutSelects[1], 'eight');
    await nextTurn();
    const sheets = sheetSummary(elements.pageList);
    expect(sheets[1].grid).toBe('sheet-grid layout-8');
    expect(sheets[1].orientation).toBe('portrait');
    expect(sheets[1].cells.filter(Boolean)).toEqual([label(0), label(4), label(7)]);
  });

  it('draws each page where its own sheet says, a landscape sheet after a portrait one', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      const width = this.classList.contains('a4-paper') ? 400 : 0;
      return { left: 0, top: 0, width, height: width, right: width, bottom: width };
    });
    const box = (x, y, width, height) => ({ x, y, width, height });
    const layout = {
      layoutMode: 'by-kind',
      sheetWidth: 595,
      sheetHeight: 842,
      dividers: [],
      sheets: [
        { layoutMode: 'dual', width: 595, height: 842, cells: 2, dividers: [[0, 421, 595, 421]] },
        { layoutMode: 'quad', width: 842, height: 595, cells: 4, dividers: [[0, 297.5, 842, 297.5], [421, 0, 421, 595]] },
      ],
      placements: [
        { sheet: 1, cell: 0, box: box(10.5, 307.5, 400, 277.5), turn: 0, scale: 1, content: box(10.5, 307.5, 400, 277.5) },
        { sheet: 0, cell: 0, box: box(10, 431, 575, 401), turn: 0, scale: 1, content: box(10, 431, 575, 401) },
      ],
    };
    const { ctx } = startPreviewPage({ results: { GetSheetLayout: layout }, getPdfRenderer: vi.fn(() => new Promise(() => {})) });
    ctx.state.layoutMode = 'by-kind';
    fillQueue(ctx, [railway(), invoice()]);
    for (let i = 0; i < 3; i += 1) await nextTurn();
    const papers = ctx.elements.pageList.querySelectorAll('.preview-sheet .a4-paper');
    expect(papers[1].dataset.orientation).toBe('landscape');
    const slot = (paper) => paper.querySelector('.sheet-page').style;
    // The ticket in the landscape sheet's top-left quarter: percentages of 842 × 595.
    expect(parseFloat(slot(papers[1]).left)).toBeCloseTo((10.5 / 842) * 100, 5);
    expect(parseFloat(slot(papers[1]).width)).toBeCloseTo((400 / 842) * 100, 5);
    expect(parseFloat(slot(papers[1]).top)).toBeCloseTo(((595 - 585) / 595) * 100, 5);
    expect(parseFloat(slot(papers[0]).width)).toBeCloseTo((575 / 595) * 100, 5);
    // Each sheet's own guides: one on the portrait sheet, two on the landscape one.
    expect(papers[0].querySelectorAll('.sheet-divider')).toHaveLength(1);
    expect(papers[1].querySelectorAll('.sheet-divider')).toHaveLength(2);
  });

  it('sends each file\'s group and the groups\' layouts to the composer only with 按种类分组', () => {
    const items = [railway(), photo(), invoice(), { ...unknown(), backendFileId: '' }, air()];
    const state = { layoutMode: 'by-kind', showDivider: true, previewZoom: 1, kindLayouts: { railway: 'six', air: 'nine' } };
    const request = buildGeneratePdfRequest(items, state);
    expect(request.fileIds).toEqual([items[0], items[1], items[2], items[4]].map((i) => i.backendFileId));
    expect(request.fileGroups).toEqual(['railway', 'photos', 'invoices', 'air']);
    expect(request.kindLayouts).toEqual({ invoices: 'dual', railway: 'six', air: 'quad', photos: 'single', other: 'single' });
    const plain = buildGeneratePdfRequest(items, { ...state, layoutMode: 'eight' });
    expect(plain.layoutMode).toBe('eight');
    expect(plain).not.toHaveProperty('fileGroups');
    expect(plain).not.toHaveProperty('kindLayouts');
  });
});

describe("the summary's real pages", () => {
  function summaryList(count) {
    const list = document.createElement('div');
    showSummarySheets(list, count, 3);
    document.body.replaceChildren(list);
    return list;
  }
  const canvasFor = (n) => Object.assign(document.createElement('canvas'), { title: `page ${n}` });

  it('asks once for a burst of changes, draws each page on its sheet and drops an overtaken answer', async () => {
    const list = summaryList(2);
    const answers = [];
    const renderSummary = vi.fn(() => new Promise((resolve) => answers.push(resolve)));
    const renderPage = vi.fn(async (unit) => canvasFor(unit.page.pageNo));
    const pages = createSummaryPages({ list, win: window, renderSummary, renderPage, debounceMs: 5 });
    pages.refresh({ fileIds: ['a'] });
    pages.refresh({ fileIds: ['a', 'b'] });
    await wait(20);
    expect(renderSummary).toHaveBeenCalledTimes(1);
    expect(renderSummary).toHaveBeenCalledWith({ fileIds: ['a', 'b'] });
    pages.refresh({ fileIds: ['b', 'a'] });
    answers[0]({ fileId: 'summary-preview-1', sheets: 2 }); // overtaken: never drawn
    await wait(20);
    expect(renderPage).not.toHaveBeenCalled();
    answers[1]({ fileId: 'summary-preview-2', sheets: 2 });
    await wait(0);
    await wait(0);
    expect(renderPage.mock.calls.map(([unit]) => [unit.file.backendFileId, unit.page.pageNo])).toEqual([['summary-preview-2', 1], ['summary-preview-2', 2]]);
    const [, size] = renderPage.mock.calls[0];
    expect(size.height / size.width).toBeCloseTo(842 / 595, 2);
    const drawn = () => Array.from(list.querySelectorAll(`.preview-summary-sheet .${SUMMARY_CANVAS}`), (c) => c.title);
    expect(drawn()).toEqual(['page 1', 'page 2']);
    expect(pages.drawnPages()).toBe(2);

    // The list drawn again: the pages go onto the new sheets without asking again.
    showSummarySheets(list, 2, 3);
    expect(drawn()).toEqual([]);
    pages.refresh({ fileIds: ['b', 'a'] });
    expect(drawn()).toEqual(['page 1', 'page 2']);
    expect(renderSummary).toHaveBeenCalledTimes(2);

    pages.refresh(null);
    expect(pages.drawnPages()).toBe(0);
  });

  it('is asked for with the outputs\' request and its rows once the summary is on', async () => {
    const { bridge, ctx } = startPreviewPage({
      results: { GetSheetLayout: { sheetWidth: 595, sheetHeight: 842, dividers: [], placements: [], summarySheets: 1 }, RenderSummarySheets: null },
    });
    const items = [railway(), invoice()];
    fillQueue(ctx, items);
    ctx.state.layoutMode = 'by-kind';
    ctx.services.preview.setSummarySheet(true);
    await wait(400);
    const calls = callsOf(bridge, 'RenderSummarySheets');
    expect(calls).toHaveLength(1);
    const [request] = calls[0];
    expect(request.summarySheet).toBe(true);
    expect(request.fileIds).toEqual(items.map((i) => i.backendFileId));
    expect(request.fileGroups).toEqual(['railway', 'invoices']);
    expect(request.invoices.map((i) => [i.fileId, i.invoiceKindName])).toEqual(items.map((i) => [i.backendFileId, i.invoiceKindName]));
  });
});
