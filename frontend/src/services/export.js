// The PDF download and the spreadsheet export of the visible list.
import { bytesToBase64, errorText } from '../page/utils.js';
import { buildGeneratePdfRequest, visibleItems } from '../preview/sheets.js';
import { EXPORT_SHEET_NAME, XLSX_MEDIA_TYPE, buildExportRows, exportFileName } from '../export/rows.js';

export function createExportService(ctx, { now = () => new Date() } = {}) {
  const { state, apis, deps } = ctx;
  const renderToolbar = () => ctx.services.queue.renderToolbarState();

  async function downloadPreview() {
    if (state.isDownloading) return;
    state.isDownloading = true;
    renderToolbar();
    try {
      const request = buildGeneratePdfRequest(state);
      if (request.fileIds.length === 0) {
        ctx.services.notice.error('没有可导出的文件');
      } else {
        // The backend shows the saved file in the file manager; that is the confirmation.
        await apis.GeneratePdfFile(request);
      }
    } catch (err) {
      ctx.services.notice.error(errorText(err));
    } finally {
      state.isDownloading = false;
      renderToolbar();
    }
  }

  async function exportInvoiceData() {
    if (state.files.length === 0 || state.isExporting || state.isDownloading || state.isPrinting) return;
    // Recognition of a loading batch still fills in the fields; an export now would miss them.
    if (state.isUploading) {
      ctx.services.notice.warning('文件还在处理中，请稍候再导出表格');
      return;
    }
    state.isExporting = true;
    renderToolbar();
    try {
      const rows = buildExportRows(visibleItems(state));
      const xlsx = await deps.getXlsx();
      const workbook = xlsx.newWorkbook();
      xlsx.appendSheet(workbook, xlsx.jsonToSheet(rows), EXPORT_SHEET_NAME);
      const bytes = await xlsx.writeXlsx(workbook);
      const content = await bytesToBase64(bytes, XLSX_MEDIA_TYPE);
      await apis.SaveGeneratedFile(exportFileName(now()), content, 'xlsx');
    } catch (err) {
      ctx.services.notice.error(errorText(err));
    } finally {
      state.isExporting = false;
      renderToolbar();
    }
  }

  return { downloadPreview, exportInvoiceData };
}
