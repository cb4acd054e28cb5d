// The page's one context object and its state.
import { createUpdaterState } from '../services/updater.js';

export function createPageState() {
  return {
    files: [],
    queueFilter: 'all',
    previewPages: [],
    previewUnits: [],
    previewZoom: 1,
    layoutMode: 'dual',
    showDivider: true,
    dragFileId: null,
    dragDirty: false,
    isDownloading: false,
    isPrinting: false,
    isExporting: false,
    isRecognizing: false,
    isUploading: false,
    updater: createUpdaterState(),
  };
}

export function createPageContext({ state, elements, apis, deps }) {
  return { state, elements, apis, deps, services: {} };
}
