// The outputs of the visible list: the composed PDF saved (下载PDF), printed (一键打印) or opened in
// the user's PDF application (在PDF程序中打开), the spreadsheet export (导出表格) and the files
// themselves copied under template names (导出文件). This service owns their buttons' states; one
// output runs at a time.
import { bytesToBase64 } from '../base/bytes.js';
import { errorText } from '../base/errors.js';
import { buildGeneratePdfRequest, withSummaryFields } from './pdf-request.js';
import { deliveredInvoices } from '../history/print-history.js';
import { createExportDialog } from './export-dialog.js';
import { exportEntries, exportResultNotice } from './file-export.js';
import { EXPORT_SHEET_NAME, XLSX_MEDIA_TYPE, buildExportRows, exportFileName, withTotalRow } from './export-rows.js';

const LABELS = {
  download: ['下载PDF', '生成中...'],
  print: ['一键打印', '打印中...'],
  export: ['导出表格', '导出中...'],
  exportFiles: ['导出文件', '导出中...'],
  viewer: ['在PDF程序中打开', '打开中...'],
};

// The backend's answer when the user closed the print dialog: a choice, not a fault.
export const PRINT_CANCELLED = '已取消打印';

export function createOutputsService({ state, elements, apis, deps, notice, visibleItems, bus, now = () => new Date() }) {
  const isBusy = () =>
    state.isDownloading || state.isPrinting || state.isExporting || state.isExportingFiles || state.isOpeningViewer;
  const exportDialog = createExportDialog({ state, elements, apis });

  function renderButton(button, label, disabled, running, [idleText, runningText]) {
    button.disabled = disabled;
    label.textContent = running ? runningText : idleText;
  }

  /** "打印中 3/10" once the host reports sheets handed to the printer. */
  function printLabels() {
    const progress = state.printProgress;
    if (!progress || !(progress.total > 0)) return LABELS.print;
    return [LABELS.print[0], `打印中 ${progress.done}/${progress.total}`];
  }

  function render() {
    const empty = state.queueItems.length === 0;
    const busy = isBusy();
    renderButton(elements.downloadButton, elements.downloadLabel, empty || busy, state.isDownloading, LABELS.download);
    renderButton(elements.printButton, elements.printLabel, empty || busy, state.isPrinting, printLabels());
    renderButton(elements.exportDataButton, elements.exportDataLabel, empty || state.isUploading || busy, state.isExporting, LABELS.export);
    renderButton(elements.exportFilesButton, elements.exportFilesLabel, empty || state.isUploading || busy, state.isExportingFiles, LABELS.exportFiles);
    renderButton(elements.openViewerButton, elements.openViewerLabel, empty || busy, state.isOpeningViewer, LABELS.viewer);
    elements.printMoreButton.disabled = empty || busy;
  }

  /** Runs one output under its busy flag, with the buttons showing it; a failure becomes a notice. */
  async function run(flag, work) {
    if (isBusy()) return;
    state[flag] = true;
    render();
    try {
      await work();
    } catch (err) {
      const text = errorText(err);
      if (flag === 'isPrinting' && text === PRINT_CANCELLED) notice.info(text);
      else notice.error(text);
    } finally {
      state[flag] = false;
      if (flag === 'isPrinting') state.printProgress = null;
      render();
    }
  }

  /** Sends the visible list to a composing operation of the backend under the output's flag. */
  function composed(flag, operation, nothingText, delivers = true) {
    return run(flag, async () => {
      const items = visibleItems();
      const request = buildGeneratePdfRequest(items, state);
      if (request.fileIds.length === 0) {
        notice.error(nothingText);
        return;
      }
      // The recognised invoices among them, which the backend records in the print ledger once
      // the PDF is saved or the printer took the job.
      // With the summary on, the same list also brings the fields of its rows.
      request.invoices = deliveredInvoices(items);
      if (request.summarySheet) request.invoices = withSummaryFields(request.invoices, items);
      // After a save the backend shows the file in the file manager; that is the confirmation.
      await apis[operation](request);
      if (delivers) bus.emit('outputs:delivered');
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

  /** The host's report of sheets handed to the printer ({ done, total }) while a print runs. */
  function applyPrintProgress({ done, total } = {}) {
    if (!state.isPrinting || !Number.isInteger(done) || !Number.isInteger(total)) return;
    state.printProgress = { done, total };
    render();
  }

  /** Asks for the template, then copies the visible list's files into a folder the user picks. */
  async function exportFiles() {
    if (state.queueItems.length === 0 || isBusy()) return;
    // Recognition of a loading batch still fills in the fields the names are made of.
    if (state.isUploading) {
      notice.warning('文件还在处理中，请稍候再导出文件');
      return;
    }
    const template = await exportDialog.ask();
    if (template === null) return;
    await run('isExportingFiles', async () => {
      const entries = exportEntries(visibleItems());
      if (entries.length === 0) {
        notice.error('没有可导出的文件');
        return;
      }
      const answer = await apis.ExportRenamedFiles(entries, template);
      if (answer?.cancelled) return;
      const { kind, text } = exportResultNotice(answer);
      notice[kind](text, kind === 'success' ? 6000 : 10000);
    });
  }

  bus.on('queue:changed', render);

  return {
    render,
    isBusy,
    download: () => composed('isDownloading', 'GeneratePdfFile', '没有可导出的文件'),
    print: () => composed('isPrinting', 'PrintPdfFile', '没有可打印的文件'),
    applyPrintProgress,
    exportTable,
    exportFiles,
    exportDialog,
    // Not a print: the ledger hears nothing of it.
    openInViewer: () => composed('isOpeningViewer', 'OpenPdfInViewer', '没有可打开的文件', false),
  };
}
