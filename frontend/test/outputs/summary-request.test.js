// 附报销汇总表: the choice at start and on the checkbox, the composer's request with the rows'
// fields, and the summary's sheets first in the preview.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, fillQueue, queueItem, startPreviewPage } from '../support/preview-fixtures.js';
import { settle } from '../support/page-dom.js';

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

function summaryLabels(list) {
  return Array.from(list.querySelectorAll('.preview-summary-sheet')).map((sheet) => [
    sheet.querySelector('.preview-sheet-label').textContent,
    sheet.querySelector('.summary-card-title').textContent,
    sheet.querySelector('.summary-card-note').textContent,
  ]);
}

function invoiceLabels(list) {
  return Array.from(list.querySelectorAll('.preview-sheet > .preview-sheet-label')).map((label) => label.textContent);
}

// A layout answer as the backend gives it, with the summary's sheets counted.
function layoutAnswer(summarySheets) {
  return {
    layoutMode: 'dual', sheetWidth: 595.28, sheetHeight: 841.89, cellsPerSheet: 2, sheetCount: 2,
    summarySheets, dividers: [], placements: [],
  };
}

describe('the reimbursement summary', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(nextTurn);

  it('is off by default: no checkbox ticked, no summary sheet, no summary in the request', async () => {
    const page = startPreviewPage();
    const { elements, services } = page.ctx;
    await settle(5);
    expect(elements.summarySheetToggle.checked).toBe(false);
    fillQueue(page.ctx, [queueItem({ backendFileId: 'a' })]);
    services.preview.rebuildPreview();
    expect(summaryLabels(elements.pageList)).toEqual([]);
    await services.outputs.download();
    const [[request]] = callsOf(page.bridge, 'GeneratePdfFile');
    expect(request).not.toHaveProperty('summarySheet');
    expect(request.invoices[0]).not.toHaveProperty('sellerName');
  });

  it('comes back on at start when it was chosen, and leads the preview', async () => {
    const page = startPreviewPage({ results: { IsSummarySheetOn: true } });
    const { elements, services } = page.ctx;
    await settle(5);
    expect(elements.summarySheetToggle.checked).toBe(true);
    fillQueue(page.ctx, [queueItem(), queueItem(), queueItem()]);
    services.preview.rebuildPreview();
    expect(summaryLabels(elements.pageList)).toEqual([['第 1 页', '报销汇总表', '共 3 张发票']]);
    expect(invoiceLabels(elements.pageList)).toEqual(['第 2 页', '第 3 页']);
    expect(elements.pageCount.textContent).toBe('共 3 页');
    // The summary sheet is the list's first child, before every invoice sheet.
    expect(elements.pageList.firstElementChild.classList.contains('preview-summary-sheet')).toBe(true);
  });

  it("shows as many summary sheets as the backend's layout counts and asks with the row count", async () => {
    const page = startPreviewPage({ results: { IsSummarySheetOn: true, GetSheetLayout: layoutAnswer(2) } });
    const { elements, services } = page.ctx;
    await settle(5);
    fillQueue(page.ctx, [queueItem(), queueItem(), queueItem()]);
    services.preview.rebuildPreview();
    await settle(10);
    const requests = callsOf(page.bridge, 'GetSheetLayout').map(([request]) => request);
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.at(-1).summaryRows).toBe(3);
    expect(summaryLabels(elements.pageList)).toEqual([
      ['第 1 页', '报销汇总表', '共 3 张发票 · 第 1 / 2 页'],
      ['第 2 页', '报销汇总表', '共 3 张发票 · 第 2 / 2 页'],
    ]);
    expect(invoiceLabels(elements.pageList)).toEqual(['第 3 页', '第 4 页']);
    expect(elements.pageCount.textContent).toBe('共 4 页');
  });

  it('is remembered when ticked, and the request then carries the rows in print order', async () => {
    const page = startPreviewPage();
    const { elements, services } = page.ctx;
    await settle(5);
    const first = queueItem({ backendFileId: 'a', sellerName: '上海某某科技有限公司', amountExclTax: 88.5, taxAmount: 11.5, totalAmount: 100 });
    const second = queueItem({ backendFileId: 'b', invoiceKindName: '火车票', sellerName: '', totalAmount: 'x' });
    fillQueue(page.ctx, [first, second]);
    elements.summarySheetToggle.checked = true;
    elements.summarySheetToggle.dispatchEvent(new Event('change'));
    await settle(5);
    expect(callsOf(page.bridge, 'SetSummarySheetOn')).toEqual([[true]]);
    expect(summaryLabels(elements.pageList)).toHaveLength(1);

    await services.outputs.download();
    const [[request]] = callsOf(page.bridge, 'GeneratePdfFile');
    expect(request.summarySheet).toBe(true);
    expect(request.fileIds).toEqual(['a', 'b']);
    expect(request.invoices.map((invoice) => invoice.fileId)).toEqual(['a', 'b']);
    expect(request.invoices[0]).toMatchObject({
      invoiceKindName: '增值税普票', sellerName: '上海某某科技有限公司', amountExclTax: 88.5, taxAmount: 11.5, totalAmount: 100,
    });
    // Empty text and an amount that is no number stay out; the backend shows them empty.
    expect(request.invoices[1].invoiceKindName).toBe('火车票');
    expect(request.invoices[1]).not.toHaveProperty('sellerName');
    expect(request.invoices[1]).not.toHaveProperty('totalAmount');

    elements.summarySheetToggle.checked = false;
    elements.summarySheetToggle.dispatchEvent(new Event('change'));
    await settle(5);
    expect(callsOf(page.bridge, 'SetSummarySheetOn')).toEqual([[true], [false]]);
    expect(summaryLabels(elements.pageList)).toEqual([]);
    expect(invoiceLabels(elements.pageList)).toEqual(['第 1 页']);
  });
  it('groups by expense category when chosen: remembered, counted in the layout and sent with the rows', async () => {
    const page = startPreviewPage({ results: { IsSummarySheetOn: true, IsSummaryByCategoryOn: true } });
    const { elements, services } = page.ctx;
    await settle(5);
    expect(elements.summaryCategoryToggle.checked).toBe(true);
    expect(elements.summaryCategoryChoice.hidden).toBe(false);
    fillQueue(page.ctx, [
      queueItem({ backendFileId: 'a', expenseCategory: '餐饮' }),
      queueItem({ backendFileId: 'b', expenseCategory: '交通' }),
      queueItem({ backendFileId: 'c', expenseCategory: '餐饮' }),
      queueItem({ backendFileId: 'd' }),
    ]);
    services.preview.rebuildPreview();
    await settle(10);
    const layout = callsOf(page.bridge, 'GetSheetLayout').at(-1)[0];
    // Four rows and three subtotals: 餐饮, 交通 and 其他 for the one without a category.
    expect([layout.summaryRows, layout.summaryGroups]).toEqual([4, 3]);

    await services.outputs.download();
    const [[request]] = callsOf(page.bridge, 'GeneratePdfFile');
    expect(request.summaryByCategory).toBe(true);
    expect(request.invoices.map((invoice) => invoice.expenseCategory)).toEqual(['餐饮', '交通', '餐饮', undefined]);

    elements.summaryCategoryToggle.checked = false;
    elements.summaryCategoryToggle.dispatchEvent(new Event('change'));
    await settle(10);
    expect(callsOf(page.bridge, 'SetSummaryByCategoryOn')).toEqual([[false]]);
    expect(callsOf(page.bridge, 'GetSheetLayout').at(-1)[0]).not.toHaveProperty('summaryGroups');
    // Without the summary there is nothing to group: the choice hides with it.
    elements.summarySheetToggle.checked = false;
    elements.summarySheetToggle.dispatchEvent(new Event('change'));
    expect(elements.summaryCategoryChoice.hidden).toBe(true);
  });
});
