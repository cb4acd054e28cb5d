// The preview pane: how the visible queue falls onto A4 sheets in the chosen layout, and the zoom
// that doubles as the composer's content scale. It lays out the list the queue publishes on the
// page's event bus ('queue:visible') and nothing else. The sheets show cards at once; the real
// pages follow where the backend's sheet layout puts them, drawn as they come into view.
import './preview.css';
import { BY_KIND, MAX_ZOOM, MIN_ZOOM, buildPreviewUnits, sheetsFor, zoomedIn, zoomedOut } from './sheets.js';
import { checkSheet, fitCards, sheetMarkup } from './render.js';
import { enablePanning } from './pan.js';
import { createLayoutSource, layoutRequest, leadingRequest } from './geometry.js';
import { showSummarySheets } from './summary-sheet.js';
import { createSummaryPages } from './summary-pages.js';
import { createPageRenderer } from './page-render.js';
import { createSheetPainter } from './sheet-painter.js';
import { errorText } from '../base/errors.js';
import { onNextFrame, whenIdle } from '../base/frames.js';

// Sheets drawn per turn of the event loop. A batch of a thousand invoices makes hundreds of
// sheets; parsing all of them at once would hold the page for a noticeable moment, so the first
// ones (more than a view holds) are drawn at once and the others follow in slices of this size,
// each short enough to leave the pages being drawn their turn.
export const SHEETS_PER_TURN = 10;
// The longest a later slice waits for the pages in view to be drawn.
const LATER_SLICE_WAIT_MS = 1000;
// How often a waiting slice looks again, at the longest.
const LATER_SLICE_CHECK_MS = 100;
// A large queue's layout is asked for twice: first for the units up to the sheets likely in view
// (at most this many, an answer small enough to come back directly), then for all of them.
const LEADING_LAYOUT_UNITS = 48;
// Sheets taken to be in view when nothing is known yet and the pane is at its top.
const FIRST_VIEW_SHEETS = 4;

/**
 * `apis.GetSheetLayout` gives the composer's placements; `renderPage` (default: pdf.js and the
 * image decoder over `readItemBytes(item)`, a Promise of the item's bytes) draws one page. Without
 * either the pane shows cards only. `readItemPreview(item, { page, width, height })`, where given,
 * brings a first picture of a PDF page from the backend, shown until pdf.js has drawn the page.
 * `summaryRequest(items)` gives the outputs' request for the visible items, invoices included:
 * with it and `apis.RenderSummarySheets`, the summary sheets show the backend's real pages.
 */
export function createPreviewService({
  state,
  elements,
  bus,
  apis = {},
  deps = {},
  readItemBytes = null,
  readItemPreview = null,
  renderPage = null,
  summaryRequest = null,
}) {
  const list = elements.pageList;
  const box = elements.previewBox;
  const win = list.ownerDocument.defaultView;
  let visible = [];
  let rebuildPending = false;
  let fitPending = false;
  let stopLaterSlice = null;

  const pageRenderer = !renderPage && readItemBytes && deps.getPdfRenderer
    ? createPageRenderer({ readItemBytes, readItemPreview, getPdfRenderer: deps.getPdfRenderer, doc: list.ownerDocument, win })
    : null;
  const drawPage = renderPage ?? pageRenderer?.renderPage ?? null;
  const drawPreview = renderPage ? null : (pageRenderer?.renderPreview ?? null);
  const painter = drawPage ? createSheetPainter({ list, box, win, renderPage: drawPage, renderPreview: drawPreview }) : null;
  const layouts = apis.GetSheetLayout ? createLayoutSource((request) => apis.GetSheetLayout(request)) : null;
  const summaryRenderer = !renderPage && readItemBytes && deps.getPdfRenderer
    ? createPageRenderer({ readItemBytes, getPdfRenderer: deps.getPdfRenderer, doc: list.ownerDocument, win })
    : null;
  const drawSummaryPage = renderPage ?? summaryRenderer?.renderPage ?? null;
  const summaryPages = summaryRequest && apis.RenderSummarySheets && drawSummaryPage
    ? createSummaryPages({
      list,
      win,
      renderSummary: (request) => apis.RenderSummarySheets(request),
      renderPage: (unit, size) => {
        // Only the newest summary is kept open.
        summaryRenderer?.forget((item) => item === unit.file);
        return drawSummaryPage(unit, size);
      },
    })
    : null;
  let paintRound = 0;
  // Summary sheets as the backend's last layout answer counted them (one until it answers).
  let summarySheets = 0;

  function summaryCount() {
    return state.summarySheet && state.previewPages.length > 0 ? Math.max(1, summarySheets) : 0;
  }

  // The summary's own pages replace its cards once the backend has drawn them.
  function refreshSummaryPages() {
    if (!summaryPages) return;
    const wanted = state.summarySheet && state.previewPages.length > 0;
    summaryPages.refresh(wanted ? summaryRequest(visible) : null);
  }

  function showSummary(count) {
    if (!state.summarySheet || state.previewPages.length === 0) count = 0;
    summarySheets = count;
    showSummarySheets(list, count, visible.length);
    summaryPages?.attach();
    // The invoice sheets' numbers follow the summary's.
    list.querySelectorAll(':scope > .preview-sheet > .preview-sheet-label').forEach((label, index) => {
      label.textContent = `第 ${index + count + 1} 页`;
    });
    renderHeader();
  }

  // The pages go where the backend's layout says; a layout that arrives after the sheets were
  // drawn again is stale and dropped.
  function paintPages() {
    const round = ++paintRound;
    if (!painter || !layouts) return;
    const units = state.previewUnits;
    if (state.previewPages.length === 0 || units.length === 0) {
      painter.clear();
      pageRenderer?.forget();
      return;
    }
    const items = new Set(units.map((unit) => unit.file));
    pageRenderer?.forget((item) => items.has(item));
    // The sheets in view stay in view across a rebuild most of the time: their invoices are read
    // and opened while the layout is on its way.
    const wanted = painter.wantedSheets();
    const likely = wanted.flatMap((sheet) => state.previewPages[sheet]?.slotIndexes ?? []);
    pageRenderer?.prepare(likely.map((index) => units[index]?.file));

    const valid = (layout) => Array.isArray(layout?.placements) && layout.sheetWidth > 0 && layout.sheetHeight > 0;
    const request = layoutRequest(units, state);
    let complete = false;
    // The units up to the sheets likely in view go first when the whole batch's answer is long in
    // coming; the painter starts on them and takes the full layout over when it is in.
    const firstSheets = wanted.length > 0 ? Math.max(...wanted) + 1 : box.scrollTop === 0 ? FIRST_VIEW_SHEETS : 0;
    const leading = Math.max(0, ...(state.previewPages[firstSheets - 1]?.slotIndexes ?? []).map((index) => index + 1));
    // Laid out by kind, a page's sheet depends on the pages of every group before its own.
    const byKind = state.layoutMode === BY_KIND;
    if (!byKind && leading > 0 && leading <= LEADING_LAYOUT_UNITS && leading < units.length && !layouts.has(request)) {
      Promise.resolve()
        .then(() => apis.GetSheetLayout(leadingRequest(request, leading)))
        .then((layout) => {
          if (round === paintRound && !complete && valid(layout)) painter.show({ layout, units });
        })
        .catch(() => {}); // the full layout decides
    }
    layouts
      .layoutFor(request)
      .then((layout) => {
        if (round !== paintRound) return;
        if (!valid(layout)) throw new Error('排版结果无效');
        complete = true;
        const counted = Number.isInteger(layout.summarySheets) ? layout.summarySheets : 0;
        if (counted !== summaryCount()) showSummary(counted);
        painter.show({ layout, units });
      })
      .catch((err) => console.warn('[预览排版失败]', errorText(err)));
  }

  function fitNow() {
    if (list.hidden) return;
    fitCards(list, state.previewZoom);
    painter?.resized();
  }

  // Resizes come in bursts; the cards are refitted at most once per display frame.
  function scheduleFit() {
    if (fitPending) return;
    fitPending = true;
    onNextFrame(win, () => {
      fitPending = false;
      fitNow();
    });
  }

  function renderHeader() {
    const zoom = state.previewZoom;
    elements.pageCount.textContent = `共 ${state.previewPages.length + summaryCount()} 页`;
    elements.zoomText.textContent = `${Math.round(zoom * 100)}%`;
    elements.fitToggle.textContent = '适应';
    elements.zoomOut.disabled = zoom <= MIN_ZOOM;
    elements.zoomIn.disabled = zoom >= MAX_ZOOM;
  }

  // The sheets after the first slice are out of view: they come once the pages being drawn are
  // done (or after a second at the latest) and the page has a moment, so the machine's time goes
  // to the pages in view first.
  function laterSlice(draw) {
    const since = Date.now();
    let stop = () => {};
    const attempt = () => {
      const drawing = (painter?.stats().pending ?? 0) > 0;
      if (drawing && Date.now() - since < LATER_SLICE_WAIT_MS) wait();
      else draw();
    };
    const wait = () => {
      stop = whenIdle(win, attempt, { timeout: LATER_SLICE_CHECK_MS });
    };
    wait();
    return () => stop();
  }

  function cancelDrawing() {
    stopLaterSlice?.();
    stopLaterSlice = null;
  }

  // Appends the sheets from `from` on, a slice per turn, each slice's cards fitted as it comes.
  function drawFrom(sheets, units, from) {
    const end = Math.min(sheets.length, from + SHEETS_PER_TURN);
    const before = list.children.length;
    let markup = '';
    const offset = summaryCount();
    for (let index = from; index < end; index += 1) markup += sheetMarkup(sheets[index], index, units, offset);
    list.insertAdjacentHTML('beforeend', markup);
    const added = Array.from(list.children).slice(before).flatMap((sheet) => Array.from(sheet.querySelectorAll('.invoice-card')));
    fitCards(list, state.previewZoom, added);
    painter?.sheetsAdded();
    if (end < sheets.length) {
      stopLaterSlice = laterSlice(() => {
        stopLaterSlice = null;
        drawFrom(sheets, units, end);
      });
    }
  }

  function renderPreview() {
    cancelDrawing();
    renderHeader();
    const sheets = state.previewPages;
    if (sheets.length === 0) {
      list.replaceChildren();
      list.hidden = true;
      elements.emptyBox.hidden = false;
      refreshSummaryPages();
      paintPages();
      return;
    }
    // Every record is checked first: a malformed one stops the render before anything is drawn.
    for (const sheet of sheets) checkSheet(sheet);
    elements.emptyBox.hidden = true;
    list.replaceChildren();
    list.hidden = false;
    showSummarySheets(list, summaryCount(), visible.length);
    refreshSummaryPages();
    // The layout is asked for before the first slice is drawn: the answer is back while it is.
    paintPages();
    drawFrom(sheets.slice(), state.previewUnits, 0);
  }

  function rebuildPreview() {
    const units = buildPreviewUnits(visible);
    state.previewUnits = units;
    state.previewPages = sheetsFor(units, state);
    renderPreview();
  }

  // Requests made in one turn of the event loop (a sort, a filter and a removal together) share
  // one rebuild. It runs at the end of that turn, before the engine draws a frame: the layout is
  // asked for at once rather than after the frame that lays out what the turn changed (tens of
  // milliseconds with a large queue).
  function scheduleRebuild() {
    if (rebuildPending) return;
    rebuildPending = true;
    queueMicrotask(() => {
      rebuildPending = false;
      rebuildPreview();
    });
  }

  function setZoom(zoom) {
    state.previewZoom = zoom;
    renderPreview();
  }

  // The PDF renderer and its workers take a few hundred milliseconds to start, compiling the
  // library alone two tasks of about 100 ms: they start while the page is idle after its own
  // start, before anything is dropped, so that neither a batch's intake nor its first sheets wait
  // for them; at the latest they start with the first invoices.
  let warmed = false;
  function warmUpLater(timeout) {
    if (warmed || !pageRenderer) return;
    warmed = true;
    const start = () => pageRenderer.warmUp();
    whenIdle(win, start, { timeout });
  }
  warmUpLater(3000);

  // Recognition fills in the summary's rows after the list was laid out.
  bus.on('queue:recognized', () => refreshSummaryPages());

  bus.on('queue:visible', (items) => {
    visible = items;
    if (items.length > 0) warmUpLater(500);
    // An emptied list clears the pane at once; anything else is laid out with what else this
    // turn brings.
    if (items.length === 0) rebuildPreview();
    else scheduleRebuild();
  });

  // The box changes size with the window, with the page fit that follows it and when its scroll
  // bar comes or goes; the observer reports each once per frame, after layout. Without one, the
  // window's resize events are the signal.
  if (win.ResizeObserver) {
    new win.ResizeObserver(() => fitNow()).observe(box);
  } else {
    win.addEventListener('resize', scheduleFit);
  }
  enablePanning(box);

  return {
    renderPreview,
    rebuildPreview,
    scheduleRebuild,
    fitCards: fitNow,
    /** Live canvases, renders pending and failed, renders started: for tests and benchmarks. */
    paintStats: () => painter?.stats() ?? { live: 0, pending: 0, failed: 0, renders: 0 },
    zoomOut: () => setZoom(zoomedOut(state.previewZoom)),
    zoomIn: () => setZoom(zoomedIn(state.previewZoom)),
    resetZoom: () => setZoom(1),
    setLayoutMode(mode) {
      state.layoutMode = mode;
      scheduleRebuild();
    },
    /** 按种类分组: the layouts of the groups (all of them, or some to change). */
    setKindLayouts(layouts) {
      state.kindLayouts = { ...state.kindLayouts, ...layouts };
      if (state.layoutMode === BY_KIND) scheduleRebuild();
    },
    /** Pages of the backend's summary drawn on the summary sheets now (for tests). */
    summaryPagesDrawn: () => summaryPages?.drawnPages() ?? 0,
    /** Shows or hides the reimbursement summary's sheets before the invoices. */
    setSummarySheet(on) {
      state.summarySheet = Boolean(on);
      if (!state.summarySheet) summarySheets = 0;
      scheduleRebuild();
    },
    /** 按费用类别汇总: the summary's rows grouped by category; its sheets change with it. */
    setSummaryByCategory(on) {
      state.summaryByCategory = Boolean(on);
      if (state.summarySheet) scheduleRebuild();
    },
  };
}
