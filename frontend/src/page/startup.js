// Start-up of the page, in a fixed order: element map, state and bus, services (each given what
// it uses), page fit, wiring, tips, custom selects, version, first render, drag-guide flag and
// print ledger, update check, and a late resize.
import { collectElements } from './elements.js';
import { createApis } from './apis.js';
import { createDeps, pointPdfRendererAtWorker } from './deps.js';
import { createPageState } from './page-state.js';
import { createEventBus } from '../base/events.js';
import { createPreviewService } from '../preview/preview-service.js';
import { createPreviewReader } from '../preview/page-previews.js';
import { createQueueService } from '../queue/queue-service.js';
import { createNoticeService } from '../chrome/notice.js';
import { createOutputsService } from '../outputs/outputs-service.js';
import { createFilesService } from '../queue/files-service.js';
import { createWishService } from '../wish/wish-service.js';
import { createHistoryService } from '../history/history-service.js';
import { createUpdaterService } from '../update/update-service.js';
import { currentPageScale, watchPageFit } from '../chrome/page-fit.js';
import { createCustomSelect } from '../chrome/custom-select.js';
import { setupHoverTips } from '../chrome/hover-tip.js';
import { showAppVersion } from '../chrome/topbar.js';
import * as wiring from './wiring.js';
import { buildGeneratePdfRequest, withSummaryFields } from '../outputs/pdf-request.js';
import { deliveredInvoices } from '../history/print-history.js';
import { loadKindLayouts, showKindLayouts, wireKindLayouts } from './kind-layout-controls.js';

/** The outputs' request for these items with the summary's rows: what the preview's summary shows. */
function summaryRequest(items, state) {
  const request = buildGeneratePdfRequest(items, state);
  request.summarySheet = true;
  request.invoices = withSummaryFields(deliveredInvoices(items), items);
  return request;
}

/** The services, each created with exactly the parts and services it uses. */
export function createServices({ state, elements, apis, deps, bus }) {
  const notice = createNoticeService({ host: elements.noticeHost });
  const queue = createQueueService({ state, elements, apis, bus });
  // The one way the preview reaches an item's bytes: fetched from the backend by id when drawn.
  const itemBytes = (item) => apis.readInvoiceFile(item.backendFileId);
  // First pictures of the pages in view, drawn by the backend while pdf.js reads the documents.
  const itemPreview = createPreviewReader((pages) => apis.RenderPagePreviews(pages));
  const preview = createPreviewService({
    state,
    elements,
    bus,
    apis,
    deps,
    readItemBytes: itemBytes,
    readItemPreview: itemPreview,
    summaryRequest: (items) => summaryRequest(items, state),
  });
  const outputs = createOutputsService({ state, elements, apis, deps, notice, bus, visibleItems: queue.visibleItems });
  const files = createFilesService({ state, elements, apis, deps, notice, queue, bus });
  const wish = createWishService({ apis, elements, notice });
  const history = createHistoryService({ state, elements, apis, notice, queue, bus });
  const updater = createUpdaterService({ apis, elements, state });
  return { notice, queue, preview, outputs, files, wish, history, updater };
}

/** Renders every part from the state as it stands; the queue's announcement renders the outputs. */
export function renderAll({ queue, preview }) {
  queue.renderQueue();
  preview.renderPreview();
  queue.announceChange();
  queue.renderUploadState();
}

/**
 * Runs the start-up sequence against a document, a window and the host bridge. Returns the page
 * (state, elements, apis, deps, bus, services); the version and update answers may still be
 * pending. A page whose markup lacks an element of the map fails here, naming it.
 */
export function startPage({ bridge, doc = document, win = window, pdfWorkerUrl = '', deps = createDeps() }) {
  // 1. The PDF renderer's worker.
  pointPdfRendererAtWorker(pdfWorkerUrl);

  // 2. Elements, state, host calls and the event bus.
  const elements = collectElements(doc);
  const page = { state: createPageState(), elements, apis: createApis(bridge), deps, bus: createEventBus() };

  // 3. Services.
  page.services = createServices(page);
  const { services } = page;

  // 4. Page fit.
  const fitParts = { frame: elements.appFrame, topbar: elements.topbar, dialogs: [elements.wishDialog, elements.historyDialog, elements.updateDialog] };
  watchPageFit(fitParts, win);

  // 5. Wiring.
  wiring.wireBackendEvents(page);
  wiring.wireWindowChrome(page);
  wiring.wireIntake(page);
  wiring.wireQueueAndPreviewControls(page);
  wireKindLayouts(page);
  wiring.wireWishAndServiceCard(page);
  wiring.wireHistory(page);
  wiring.wireOutputs(page);
  wiring.wireFileDrop(page, doc);
  wiring.wireShortcuts(page, win);
  wiring.wireCloseSelectsOnClick(doc);

  // 6. Hover tips.
  setupHoverTips(doc);

  // 7. Custom selects.
  const pageScale = () => currentPageScale(elements.appFrame);
  createCustomSelect(elements.sortField, { pageScale });
  createCustomSelect(elements.layoutSelect, { pageScale });
  createCustomSelect(elements.kindFilter, { pageScale });
  createCustomSelect(elements.categoryFilter, { pageScale });
  for (const select of elements.kindLayoutSelects) createCustomSelect(select, { pageScale, compact: true });

  // 8. Version, not awaited.
  showAppVersion(page);

  // 9. First render.
  renderAll(services);

  // 10. Drag guide flag, and the print ledger (a damaged one is said here).
  services.queue.loadDragGuideState();
  services.history.open();
  wiring.loadSummarySheetChoice(page);
  showKindLayouts(page);
  loadKindLayouts(page);

  // 11. Update check, not awaited.
  services.updater.bootstrapUpdateCheck();

  // 12. Measure once more after the first layout.
  setTimeout(() => win.dispatchEvent(new win.Event('resize')), 0);

  return page;
}
