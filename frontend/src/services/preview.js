// The preview pane: header (page count, zoom) and the empty placeholder. Building sheets from the
// queue, drawing them and printing are filled in with the preview feature.
import { roundToTenth } from '../page/utils.js';

const MIN_ZOOM = 0.5;
const MAX_ZOOM = 1;

export function createPreviewService(ctx) {
  const { state, elements } = ctx;
  let rebuildPending = false;

  function renderPreview() {
    const sheets = state.previewPages;
    if (elements.pageCount) elements.pageCount.textContent = `共 ${sheets.length} 页`;
    if (elements.zoomText) elements.zoomText.textContent = `${Math.round(state.previewZoom * 100)}%`;
    if (elements.zoomOut) elements.zoomOut.disabled = state.previewZoom <= MIN_ZOOM;
    if (elements.zoomIn) elements.zoomIn.disabled = state.previewZoom >= MAX_ZOOM;
    const empty = sheets.length === 0;
    if (elements.pageList) {
      elements.pageList.hidden = empty;
      if (empty) elements.pageList.replaceChildren();
    }
    if (elements.emptyBox) elements.emptyBox.hidden = !empty;
  }

  function rebuildPreview() {
    state.previewUnits = [];
    state.previewPages = [];
    renderPreview();
    ctx.services.queue.renderToolbarState();
  }

  function scheduleRebuild() {
    if (rebuildPending) return;
    rebuildPending = true;
    setTimeout(() => {
      rebuildPending = false;
      rebuildPreview();
    }, 0);
  }

  return {
    renderPreview,
    render: renderPreview,
    rebuildPreview,
    scheduleRebuild,
    zoomOut() {
      state.previewZoom = Math.max(MIN_ZOOM, roundToTenth(state.previewZoom - 0.1));
      renderPreview();
    },
    zoomIn() {
      state.previewZoom = Math.min(MAX_ZOOM, roundToTenth(state.previewZoom + 0.1));
      renderPreview();
    },
    resetZoom() {
      state.previewZoom = 1;
      renderPreview();
    },
    setLayoutMode(mode) {
      state.layoutMode = mode;
      scheduleRebuild();
    },
    async printPreview() {},
  };
}
