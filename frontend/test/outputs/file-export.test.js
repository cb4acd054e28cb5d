import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { exportEntries, exportResultNotice, insertField } from '../../src/outputs/file-export.js';
import { callsOf, fillQueue, holdOperation, queueItem, startPreviewPage } from '../support/preview-fixtures.js';
import { settle } from '../support/page-dom.js';

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

function notices() {
  return Array.from(document.querySelectorAll('.global-notice'), (n) => [n.className.replace('global-notice global-notice--', ''), n.textContent]);
}

describe('the export entries and notice', () => {
  it('sends each item with a backend id in list order with the fields it has', () => {
    const items = [
      { backendFileId: 'a', name: 'a.pdf', invoiceDate: '2025-06-16', sellerName: ' 甲公司 ', totalAmount: 113, amountExclTax: 100, invoiceAmount: Number.NaN, invoiceNumber: '' },
      { backendFileId: '', name: 'not loaded.pdf', sellerName: 'x' },
      { backendFileId: 'c', name: 'c.ofd', invoiceKindName: '火车票', invoiceAmount: 55.5, sellerName: 7 },
      // A ticket's kind, trip and category: the backend names it by its trip.
      { backendFileId: 'd', name: 'd.ofd', invoiceKind: 'railway', expenseCategory: '交通', departure: '南京', arrival: '上海虹桥', arrivalTime: '10:00' },
    ];
    expect(exportEntries(items)).toEqual([
      { fileId: 'a', name: 'a.pdf', invoiceDate: '2025-06-16', sellerName: '甲公司', totalAmount: 113, amountExclTax: 100 },
      { fileId: 'c', name: 'c.ofd', invoiceKindName: '火车票', invoiceAmount: 55.5 },
      { fileId: 'd', name: 'd.ofd', invoiceKind: 'railway', expenseCategory: '交通', departure: '南京', arrival: '上海虹桥' },
    ]);
  });

  it.each([
    ['all copied', { folder: '/out', exported: ['/out/a.pdf', '/out/b.ofd'], failed: [] }, 'success', '已导出 2 个文件到 /out'],
    ['some failed', { folder: '/out', exported: ['/out/a.pdf'], failed: [{ name: 'b.pdf', error: '复制文件失败: 权限不够' }] },
      'warning', '已导出 1 个文件到 /out；以下文件未能导出：b.pdf（复制文件失败: 权限不够）'],
    ['all failed, more than five', { folder: '/out', exported: [], failed: Array.from({ length: 7 }, (_, i) => ({ name: `f${i}`, error: 'e' })) },
      'error', '已导出 0 个文件到 /out；以下文件未能导出：f0（e）、f1（e）、f2（e）、f3（e）、f4（e） 等 7 个'],
  ])('tells %s', (_name, answer, kind, text) => {
    expect(exportResultNotice(answer)).toEqual({ kind, text });
  });

  it.each([
    ['{日期}_{号码}', 5, 5, '{销售方}', '{日期}_{销售方}{号码}', 10],
    ['{日期}_{号码}', 0, 4, '{序号}', '{序号}_{号码}', 4],
    ['ab', undefined, undefined, '{金额}', 'ab{金额}', 6],
  ])('puts a field into %s at %s..%s', (value, start, end, field, result, caret) => {
    expect(insertField(value, start, end, field)).toEqual({ value: result, caret });
  });
});

describe('the 导出文件 button', () => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(nextTurn);

  function start(results = {}, failures = {}) {
    page = startPreviewPage({ results: { GetExportNameTemplate: '{序号}_{号码}', ...results }, failures });
    return page.ctx;
  }

  it('asks for the template, then copies the visible list in queue order under it', async () => {
    const { elements, state } = start({ ExportRenamedFiles: { folder: '/home/u/导出', exported: ['1', '2'], failed: [] } });
    state.queueFilter = 'dedup';
    fillQueue(page.ctx, [
      queueItem({ name: 'first.pdf', invoiceNumber: '00000001', backendFileId: 'id-1' }),
      queueItem({ name: 'copy.pdf', invoiceNumber: '00000001', backendFileId: 'id-2' }),
      queueItem({ name: 'b.ofd', invoiceNumber: '00000002', backendFileId: 'id-3' }),
    ]);
    elements.exportFilesButton.click();
    await vi.waitFor(() => expect(elements.exportFilesModal.hidden).toBe(false));
    expect(elements.exportTemplateInput.value).toBe('{序号}_{号码}');
    expect(Array.from(elements.exportTemplateFields.children, (chip) => chip.textContent)).toEqual(
      ['{序号}', '{日期}', '{种类}', '{类别}', '{号码}', '{销售方}', '{金额}', '{价税合计}'],
    );
    // A field chip goes in at the caret.
    elements.exportTemplateInput.setSelectionRange(5, 5);
    elements.exportTemplateFields.querySelector('[data-field="{销售方}"]').click();
    expect(elements.exportTemplateInput.value).toBe('{序号}_{销售方}{号码}');
    expect(callsOf(page.bridge, 'ExportRenamedFiles')).toEqual([]);

    elements.exportFilesConfirm.click();
    await vi.waitFor(() => expect(callsOf(page.bridge, 'ExportRenamedFiles')).toHaveLength(1));
    expect(elements.exportFilesModal.hidden).toBe(true);
    const [[entries, template]] = callsOf(page.bridge, 'ExportRenamedFiles');
    expect(template).toBe('{序号}_{销售方}{号码}');
    expect(entries.map((e) => [e.fileId, e.name, e.invoiceNumber])).toEqual([['id-1', 'first.pdf', '00000001'], ['id-3', 'b.ofd', '00000002']]);
    expect(callsOf(page.bridge, 'SetExportNameTemplate')).toEqual([['{序号}_{销售方}{号码}']]);
    await settle(10);
    expect(notices()).toEqual([['success', '已导出 2 个文件到 /home/u/导出']]);
    expect(state.isExportingFiles).toBe(false);
    expect(state.exportTemplate).toBe('{序号}_{销售方}{号码}');

    // The next export starts from the remembered template without asking the backend again.
    elements.exportFilesButton.click();
    await vi.waitFor(() => expect(elements.exportFilesModal.hidden).toBe(false));
    expect(elements.exportTemplateInput.value).toBe('{序号}_{销售方}{号码}');
    expect(callsOf(page.bridge, 'GetExportNameTemplate')).toHaveLength(1);
  });

  it('does nothing when the dialog or the folder dialog is cancelled', async () => {
    const { elements, state } = start({ ExportRenamedFiles: { cancelled: true } });
    fillQueue(page.ctx, [queueItem()]);
    elements.exportFilesButton.click();
    await vi.waitFor(() => expect(elements.exportFilesModal.hidden).toBe(false));
    elements.exportFilesCancel.click();
    await settle(10);
    expect(callsOf(page.bridge, 'ExportRenamedFiles')).toEqual([]);

    elements.exportFilesButton.click();
    await vi.waitFor(() => expect(elements.exportFilesModal.hidden).toBe(false));
    elements.exportTemplateInput.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(callsOf(page.bridge, 'ExportRenamedFiles')).toHaveLength(1));
    await settle(10);
    expect(notices()).toEqual([]);
    expect(callsOf(page.bridge, 'SetExportNameTemplate')).toEqual([]);
    expect(state.isExportingFiles).toBe(false);
  });

  it('shows "导出中..." and holds the other outputs while copying; names the files that failed', async () => {
    const { elements, state, services } = start();
    const held = holdOperation(page.bridge, 'ExportRenamedFiles');
    fillQueue(page.ctx, [queueItem({ backendFileId: 'id-1' })]);
    const running = services.outputs.exportFiles();
    await vi.waitFor(() => expect(elements.exportFilesModal.hidden).toBe(false));
    services.outputs.exportDialog.confirm();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    expect([elements.exportFilesButton.textContent.trim(), elements.exportFilesButton.disabled, elements.printButton.disabled, elements.exportDataButton.disabled])
      .toEqual(['导出中...', true, true, true]);
    await services.outputs.print();
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([]);
    held[0].resolve({ folder: '/out', exported: [], failed: [{ name: 'a.pdf', error: '找不到原文件' }] });
    await running;
    expect(notices()).toEqual([['error', '已导出 0 个文件到 /out；以下文件未能导出：a.pdf（找不到原文件）']]);
    expect([elements.exportFilesButton.textContent.trim(), elements.exportFilesButton.disabled]).toEqual(['导出文件', false]);
    expect(state.isExportingFiles).toBe(false);
  });

  it.each([
    ['an empty queue', (ctx) => fillQueue(ctx, []), []],
    ['a batch still loading', (ctx) => { fillQueue(ctx, [queueItem()]); ctx.state.isUploading = true; }, [['warning', '文件还在处理中，请稍候再导出文件']]],
    ['a running print', (ctx) => { fillQueue(ctx, [queueItem()]); ctx.state.isPrinting = true; }, []],
  ])('does not open the dialog with %s', async (_name, arrange, expected) => {
    const ctx = start();
    arrange(ctx);
    await ctx.services.outputs.exportFiles();
    expect(ctx.elements.exportFilesModal.hidden).toBe(true);
    expect(notices()).toEqual(expected);
  });

  it('falls back to the default template when the host cannot say, and shows a backend failure', async () => {
    const { elements } = start({}, { GetExportNameTemplate: 'no such operation', ExportRenamedFiles: '无法打开选择文件夹对话框: 窗口已关闭' });
    fillQueue(page.ctx, [queueItem()]);
    elements.exportFilesButton.click();
    await vi.waitFor(() => expect(elements.exportFilesModal.hidden).toBe(false));
    expect(elements.exportTemplateInput.value).toBe('{日期}_{销售方}_{价税合计}');
    elements.exportTemplateInput.value = '  ';
    elements.exportFilesConfirm.click();
    await vi.waitFor(() => expect(notices()).toEqual([['error', '无法打开选择文件夹对话框: 窗口已关闭']]));
    expect(callsOf(page.bridge, 'ExportRenamedFiles')[0][1]).toBe('{日期}_{销售方}_{价税合计}');
    expect(callsOf(page.bridge, 'SetExportNameTemplate')).toEqual([]);
  });
});

describe('在PDF程序中打开', () => {
  let page;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(nextTurn);

  it('sends the print request from the menu beside 一键打印 and records nothing', async () => {
    page = startPreviewPage();
    const { elements, state } = page.ctx;
    const held = holdOperation(page.bridge, 'OpenPdfInViewer');
    const delivered = vi.fn();
    page.ctx.bus.on('outputs:delivered', delivered);
    fillQueue(page.ctx, [queueItem({ backendFileId: 'id-1' })]);
    expect(elements.printMoreMenu.hidden).toBe(true);
    elements.printMoreButton.click();
    expect(elements.printMoreMenu.hidden).toBe(false);
    elements.openViewerButton.click();
    expect(elements.printMoreMenu.hidden).toBe(true);
    await vi.waitFor(() => expect(held).toHaveLength(1));
    expect(callsOf(page.bridge, 'OpenPdfInViewer')).toEqual([[{ fileIds: ['id-1'], layoutMode: 'dual', showDivider: true, contentScale: 1, invoices: expect.any(Array) }]]);
    expect([elements.openViewerButton.textContent.trim(), elements.printButton.disabled, state.isOpeningViewer]).toEqual(['打开中...', true, true]);
    held[0].resolve(null);
    await settle(10);
    expect(delivered).not.toHaveBeenCalled();
    expect(callsOf(page.bridge, 'PrintPdfFile')).toEqual([]);
    expect([elements.openViewerButton.textContent.trim(), elements.printButton.disabled]).toEqual(['在PDF程序中打开', false]);
  });

  it("shows the backend's refusal when the PDF application is this program", async () => {
    const refusal = '系统打开PDF的程序就是本程序，请先安装PDF阅读器，或使用“一键打印”';
    page = startPreviewPage({ failures: { OpenPdfInViewer: refusal } });
    fillQueue(page.ctx, [queueItem({ backendFileId: 'id-1' })]);
    await page.ctx.services.outputs.openInViewer();
    expect(notices()).toEqual([['error', refusal]]);
    expect(page.ctx.state.isOpeningViewer).toBe(false);
  });
});
