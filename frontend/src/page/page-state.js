// The page's state record: what the queue, the preview and the outputs show, and their flags.
import { DEFAULT_KIND_LAYOUTS } from '../base/kind-groups.js';
import { createUpdaterState } from '../update/update-service.js';

export function createPageState() {
  return {
    queueItems: [],
    queueFilter: 'all',
    // One kind of invoice ('railway', ...) or '' for every kind; it narrows the tab's list.
    kindFilter: '',
    // One expense category ('交通', ...) or '' for every one; it narrows the list further.
    categoryFilter: '',
    previewPages: [],
    previewUnits: [],
    previewZoom: 1,
    // 'single', 'dual', 'quad', 'six', 'eight' or 'by-kind' (按种类分组).
    layoutMode: 'dual',
    // 按种类分组: each group's layout; remembered by the backend.
    kindLayouts: { ...DEFAULT_KIND_LAYOUTS },
    showDivider: true,
    // 附报销汇总表: the outputs lead with the summary sheets; remembered by the backend, off by default.
    summarySheet: false,
    // 按费用类别汇总: the summary's rows grouped by category with subtotals.
    summaryByCategory: false,
    dragFileId: null,
    dragDirty: false,
    isDownloading: false,
    isPrinting: false,
    printProgress: null, // { done, total } sheets while a print is handed to the printer
    isExporting: false,
    isExportingFiles: false,
    isOpeningViewer: false,
    // The file-name template of 导出文件, read from the backend when first needed.
    exportTemplate: null,
    isRecognizing: false,
    isUploading: false,
    updater: createUpdaterState(),
  };
}
