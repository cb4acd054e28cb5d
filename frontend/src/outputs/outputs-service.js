// The three outputs of the visible list: the composed PDF saved (下载PDF) or printed (一键打印),
// and the spreadsheet export (导出表格). This service owns their buttons' states; one output runs
// at a time.
import { bytesToBase64 } from '../base/bytes.js';
import { errorText } from '../base/errors.js';
import { buildGeneratePdfRequest, withSummaryFields } from './pdf-request.js';
import { deliveredInvoices } from '../history/print-history.js';
import { EXPORT_SHEET_NAME, XLSX_MEDIA_TYPE, buildExportRows, exportFileName, withTotalRow } from './export-rows.js';

const LABELS = {
  download: ['下载PDF', '生成中...'],
  print: ['一键打印', '打印中...'],
  export: ['导出表格', '导出中...'],
};

export function createOutputsService({ state, elements, apis, deps, notice, visibleItems, bus, now = () => new Date() }) {
  const isBusy = () => state.isDownloading || state.isPrinting || state.isExporting;

  function renderButton(button, label, disabled, running, [idleText, runningText]) {
    button.disabled = disabled;
    label.textContent = running ? runningText : idleText;
  }

  function render() {
    const empty = state.queueItems.length === 0;
    const busy = isBusy();
    renderButton(elements.downloadButton, elements.downloadLabel, empty || busy, state.isDownloading, LABELS.download);
    renderButton(elements.printButton, elements.printLabel, empty || busy, state.isPrinting, LABELS.print);
    renderButton(elements.exportDataButton, elements.exportDataLabel, empty || state.isUploading || busy, state.isExporting, LABELS.export);
  }

  /** Runs one output under its busy flag, with the buttons showing it; a failure becomes a notice. */
  async function run(flag, work) {
    if (isBusy()) return;
    state[flag] = true;
    render();
    try {
      await work();
    } catch (err) {
      notice.error(errorText(err));
    } finally {
      state[flag] = false;
      render();
    }
  }

  /** Sends the visible list to a composing operation of the backend under the output's flag. */
  function composed(flag, operation, nothingText) {
    return run(flag, async () => {
      const items = visibleItems();
      const request = buildGeneratePdfRequest(items, state);
      if (request.fileIds.length === 0) {
        notice.error(nothingText);
        return;
      }
      // The recognised invoices among them, which the backend records in the print ledger once
      // the PDF is saved or handed to the viewer.
      // With the summary on, the same list also brings the fields of its rows.
      request.invoices = deliveredInvoices(items);
      if (request.summarySheet) request.invoices = withSummaryFields(request.invoices, items);
      // After a save the backend shows the file in the file manager; that is the confirmation.
      await apis[operation](request);
      bus.emit('outputs:delivered');
    });
  }

  function exportTable() {
    if (state.queueItems.length === 0 || isBusy()) return Promise.resolve();
    // Recognition of a loading batch still fills in the fields; an export now would miss them.
    if (state.isUploading) {
      notice.warning('文件还在处理中，请稍候再导出表格');
      return Promise.resolve();
    }
    return run('isExporting', async () => {
      const rows = withTotalRow(buildExportRows(visibleItems()));
      const xlsx = await deps.getXlsx();
      const workbook = xlsx.newWorkbook();
      xlsx.appendSheet(workbook, xlsx.jsonToSheet(rows), EXPORT_SHEET_NAME);
      const bytes = await xlsx.writeXlsx(workbook);
      const content = await bytesToBase64(bytes, XLSX_MEDIA_TYPE);
      await apis.SaveGeneratedFile(exportFileName(now()), content, 'xlsx');
    });
  }

  bus.on('queue:changed', render);

  return {
    render,
    isBusy,
    download: () => composed('isDownloading', 'GeneratePdfFile', '没有可导出的文件'),
    print: () => composed('isPrinting', 'PrintPdfFile', '没有可打印的文件'),
    exportTable,
  };
}
