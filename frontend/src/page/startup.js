// Start-up of the page, in a fixed order: context, services, page fit, wiring, tips, custom
// selects, version, first render, drag-guide flag, update check, and a late resize.
import { collectElements } from './elements.js';
import { createApis } from './apis.js';
import { createDeps, pointPdfRendererAtWorker } from './deps.js';
import { createPageContext, createPageState } from './context.js';
import { createPreviewService } from '../services/preview.js';
import { createQueueService } from '../services/queue.js';
import { createNoticeService } from '../services/notice.js';
import { createExportService } from '../services/export.js';
import { createFilesService } from '../services/files.js';
import { createWishService } from '../services/wish.js';
import { createUpdaterService } from '../services/updater.js';
import { watchPageFit } from '../chrome/page-fit.js';
import { createCustomSelect } from '../chrome/custom-select.js';
import { setupHoverTips } from '../chrome/hover-tip.js';
import { showAppVersion } from '../chrome/topbar.js';
import * as wiring from './wiring.js';

// Creation order of the services. None looks another up while it is being created.
export const SERVICE_FACTORIES = [
  ['preview', createPreviewService],
  ['queue', createQueueService],
  ['notice', createNoticeService],
  ['export', createExportService],
  ['files', createFilesService],
  ['wish', createWishService],
  ['updater', createUpdaterService],
];

export function createServices(ctx, factories = SERVICE_FACTORIES) {
  for (const [key, create] of factories) ctx.services[key] = create(ctx);
  const { services } = ctx;
  services.renderAll = () => {
    services.queue.renderSummary();
    services.queue.renderQueue();
    services.preview.renderPreview();
    services.queue.renderToolbarState();
    services.queue.renderUploadState();
  };
  return services;
}

/**
 * Runs the start-up sequence against a document, a window and the host bridge. Returns the page
 * context; the version and update answers may still be pending.
 */
export function startPage({ bridge, doc = document, win = window, pdfWorkerUrl = '', deps = createDeps() }) {
  // 1. The PDF renderer's worker.
  pointPdfRendererAtWorker(pdfWorkerUrl);

  // 2. The context.
  const ctx = createPageContext({
    state: createPageState(),
    elements: collectElements(doc),
    apis: createApis(bridge),
    deps,
  });

  // 3. Services, then renderAll.
  const { services } = ctx;
  createServices(ctx);

  // 4. Page fit.
  watchPageFit(doc, win);

  // 5. Wiring.
  wiring.wireUpdateEvents(ctx);
  wiring.wireWindowChrome(ctx);
  wiring.wireIntake(ctx);
  wiring.wireQueueAndPreviewControls(ctx);
  wiring.wireWishAndServiceCard(ctx);
  wiring.wireOutputs(ctx);
  wiring.wireFileDrop(ctx, doc);
  wiring.wireShortcuts(ctx, win);
  wiring.wireCloseSelectsOnClick(doc);

  // 6. Hover tips.
  setupHoverTips(doc);

  // 7. Custom selects.
  createCustomSelect(ctx.elements.sortField);
  createCustomSelect(ctx.elements.layoutSelect);

  // 8. Version, not awaited.
  showAppVersion(ctx);

  // 9. First render.
  services.renderAll();

  // 10. Drag guide flag.
  services.queue.loadDragGuideState();

  // 11. Update check, not awaited.
  services.updater.bootstrapUpdateCheck();

  // 12. Measure once more after the first layout.
  setTimeout(() => win.dispatchEvent(new win.Event('resize')), 0);

  return ctx;
}
