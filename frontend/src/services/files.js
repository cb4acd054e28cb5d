// Intake: the full-window drop overlay, the host's drop handler and emptying the queue. The picker
// and drop flows and turning loaded records into queue items are filled in with the intake feature.

function carriesFiles(event) {
  const types = event?.dataTransfer?.types;
  return Boolean(types && Array.from(types).includes('Files'));
}

export function createFilesService(ctx) {
  const { state, elements, apis } = ctx;
  let dragDepth = 0;

  function showOverlay(visible) {
    if (elements.globalDropOverlay) elements.globalDropOverlay.hidden = !visible;
    apis.setAlwaysOnTop(visible);
  }

  function resetDropOverlay() {
    dragDepth = 0;
    showOverlay(false);
  }

  async function handleDroppedPaths(_paths) {}

  return {
    async openNativeFileDialog() {},
    handleDroppedPaths,
    async addLoadedRecords(_records) {
      return false;
    },
    clearFiles() {
      state.files = [];
      state._filteredFiles = [];
      state.previewPages = [];
      state.previewUnits = [];
      state.isRecognizing = false;
      state.isUploading = false;
      apis.ClearFileCache().catch((err) => console.error('[files] 清空文件缓存失败:', err));
      ctx.services.renderAll();
    },
    handleHostDrop(_x, _y, paths) {
      resetDropOverlay();
      return ctx.services.files.handleDroppedPaths(paths);
    },
    handleDragEnter(event) {
      if (!carriesFiles(event)) return;
      dragDepth += 1;
      if (dragDepth === 1) showOverlay(true);
    },
    handleDragOver(event) {
      if (carriesFiles(event)) event.preventDefault();
    },
    handleDragLeave() {
      dragDepth -= 1;
      if (dragDepth <= 0) resetDropOverlay();
    },
    resetDropOverlay,
  };
}
