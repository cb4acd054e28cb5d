// The page's state record: what the queue, the preview and the outputs show, and their flags.
import { createUpdaterState } from '../update/update-service.js';

export function createPageState() {
  return {
    queueItems: [],
    queueFilter: 'all',
    // One kind of invoice ('railway', ...) or '' for every kind; it narrows the tab's list.
    kindFilter: '',
    previewPages: [],
    previewUnits: [],
    previewZoom: 1,
    layoutMode: 'dual',
    showDivider: true,
    // 附报销汇总表: the outputs lead with the summary sheets; remembered by the backend, off by default.
    summarySheet: false,
    dragFileId: null,
    dragDirty: false,
    isDownloading: false,
    isPrinting: false,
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
