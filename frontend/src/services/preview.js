// The preview pane: how the visible queue falls onto A4 sheets in the chosen layout, the zoom that
// doubles as the composer's content scale, and the print action.
import '../preview/preview.css';
import { errorText } from '../page/utils.js';
import {
  MAX_ZOOM,
  MIN_ZOOM,
  buildGeneratePdfRequest,
  buildPreviewUnits,
  cutIntoSheets,
  visibleItems,
  zoomedIn,
  zoomedOut,
} from '../preview/sheets.js';
import { fitCards, sheetMarkup } from '../preview/render.js';
import { enablePanning } from '../preview/pan.js';

export function createPreviewService(ctx) {
  const { state, elements, apis } = ctx;
  const list = elements.pageList;
  const win = list?.ownerDocument?.defaultView ?? null;
  let rebuildPending = false;
  let fitPending = false;

  const nextFrame = (callback) => (win?.requestAnimationFrame ? win.requestAnimationFrame(callback) : setTimeout(callback, 16));

  function fitNow() {
    if (list && !list.hidden) fitCards(list, state.previewZoom);
  }

  // Resizes come in bursts; the cards are refitted at most once per display frame.
  function scheduleFit() {
    if (fitPending) return;
    fitPending = true;
    nextFrame(() => {
      fitPending = false;
      fitNow();
    });
  }

  function renderHeader() {
    const zoom = state.previewZoom;
    if (elements.pageCount) elements.pageCount.textContent = `共 ${state.previewPages.length} 页`;
    if (elements.zoomText) elements.zoomText.textContent = `${Math.round(zoom * 100)}%`;
    if (elements.fitToggle) elements.fitToggle.textContent = '适应';
    if (elements.zoomOut) elements.zoomOut.disabled = zoom <= MIN_ZOOM;
    if (elements.zoomIn) elements.zoomIn.disabled = zoom >= MAX_ZOOM;
  }

  function renderPreview() {
    renderHeader();
    const sheets = state.previewPages;
    if (sheets.length === 0) {
      if (list) {
        list.replaceChildren();
        list.hidden = true;
      }
      if (elements.emptyBox) elements.emptyBox.hidden = false;
      return;
    }
    const markup = sheets.map((sheet, index) => sheetMarkup(sheet, index, state.previewUnits)).join('');
    if (elements.emptyBox) elements.emptyBox.hidden = true;
    if (!list) return;
    list.innerHTML = markup;
    list.hidden = false;
    fitNow();
  }

  function rebuildPreview() {
    const units = buildPreviewUnits(visibleItems(state));
    state.previewUnits = units;
    state.previewPages = cutIntoSheets(units.length, state.layoutMode);
    renderPreview();
    ctx.services.queue.renderToolbarState();
  }

  // Requests made in one turn of the event loop (a sort, a filter and a removal together) share
  // one rebuild.
  function scheduleRebuild() {
    if (rebuildPending) return;
    rebuildPending = true;
    setTimeout(() => {
      rebuildPending = false;
      rebuildPreview();
    }, 0);
  }

  function setZoom(zoom) {
    state.previewZoom = zoom;
    renderPreview();
  }

  async function printPreview() {
    if (state.isPrinting || state.isDownloading || state.isExporting) return;
    state.isPrinting = true;
    ctx.services.queue.renderToolbarState();
    try {
      const request = buildGeneratePdfRequest(state);
      if (request.fileIds.length === 0) {
        ctx.services.notice.error('没有可打印的文件');
      } else {
        await apis.PrintPdfFile(request);
      }
    } catch (err) {
      ctx.services.notice.error(errorText(err));
    } finally {
      state.isPrinting = false;
      ctx.services.queue.renderToolbarState();
    }
  }

  // The box changes size with the window, with the page fit that follows it and when its scroll
  // bar comes or goes; the observer reports each once per frame, after layout. Without one, the
  // window's resize events are the signal.
  const box = list?.closest('.preview-box');
  if (box && win?.ResizeObserver) {
    new win.ResizeObserver(() => fitNow()).observe(box);
  } else {
    win?.addEventListener('resize', scheduleFit);
  }
  enablePanning(box);

  return {
    renderPreview,
    render: renderPreview,
    rebuildPreview,
    scheduleRebuild,
    printPreview,
    fitCards: fitNow,
    zoomOut: () => setZoom(zoomedOut(state.previewZoom)),
    zoomIn: () => setZoom(zoomedIn(state.previewZoom)),
    resetZoom: () => setZoom(1),
    setLayoutMode(mode) {
      state.layoutMode = mode;
      scheduleRebuild();
    },
  };
}
