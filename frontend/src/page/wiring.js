// Start-up wiring of the page's controls to its services. Actions covered by the update lock
// check it here, so that the services stay free of that concern.
import { isUpdateLocked } from '../services/updater.js';
import { closeAllCustomSelects } from '../chrome/custom-select.js';
import { watchMaximisedState, wireTopbar } from '../chrome/topbar.js';
import { wireServiceCard } from '../chrome/service-card.js';
import { createShortcutHandler } from './shortcuts.js';

function on(element, type, handler) {
  element?.addEventListener(type, handler);
}

export function wireUpdateEvents(ctx) {
  const { apis, services } = ctx;
  apis.onEvent('app:update:progress', (payload) => services.updater.applyProgress(payload ?? {}));
  apis.onEvent('app:update:failed', (payload) => services.updater.applyFailed(payload ?? {}));
}

export function wireWindowChrome(ctx) {
  const { elements, services, state } = ctx;
  const watcher = watchMaximisedState(ctx);
  wireTopbar(ctx, watcher);
  on(elements.updateNowButton, 'click', () => services.updater.startUpdate());
  on(elements.updateLaterButton, 'click', () => {
    if (!state.updater.updating) services.updater.closeModal();
  });
  return watcher;
}

export function wireIntake(ctx) {
  const { elements, services, state } = ctx;
  on(elements.uploadDropzone, 'click', () => {
    if (!isUpdateLocked(state)) services.files.openNativeFileDialog();
  });
  on(elements.uploadDropzone, 'keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    if (!isUpdateLocked(state)) services.files.openNativeFileDialog();
  });
  on(elements.clearButton, 'click', () => {
    if (!isUpdateLocked(state)) services.files.clearFiles();
  });
}

export function wireQueueAndPreviewControls(ctx) {
  const { elements, services, state } = ctx;
  const sortChanged = () => {
    if (!isUpdateLocked(state)) services.queue.applySort();
  };
  on(elements.sortField, 'change', sortChanged);
  on(elements.unrecognizedPlacement, 'change', sortChanged);
  for (const tab of elements.invoiceTabs ?? []) {
    on(tab, 'click', () => {
      if (isUpdateLocked(state) || state.isRecognizing) return;
      services.queue.selectFilter(tab.dataset.filter);
    });
  }
  on(elements.zoomOut, 'click', () => services.preview.zoomOut());
  on(elements.zoomIn, 'click', () => services.preview.zoomIn());
  on(elements.fitToggle, 'click', () => services.preview.resetZoom());
  on(elements.layoutSelect, 'change', () => services.preview.setLayoutMode(elements.layoutSelect.value));
}

export function wireWishAndServiceCard(ctx) {
  const { elements, services, state } = ctx;
  on(elements.dropdownWishButton, 'click', () => {
    if (!isUpdateLocked(state)) services.wish.openWishModal();
  });
  on(elements.wishCloseButton, 'click', () => services.wish.closeWishModal());
  on(elements.wishCancelButton, 'click', () => services.wish.closeWishModal());
  on(elements.wishModal, 'click', (event) => {
    if (event.target === elements.wishModal) services.wish.closeWishModal();
  });
  on(elements.wishSubmitButton, 'click', () => services.wish.submitWish());
  wireServiceCard({ card: elements.serviceCard, handle: elements.serviceEntryButton, body: elements.serviceCardBody });
}

export function wireOutputs(ctx) {
  const { elements, services, state } = ctx;
  on(elements.downloadButton, 'click', () => {
    if (!isUpdateLocked(state)) services.export.downloadPreview();
  });
  on(elements.printButton, 'click', () => {
    if (!isUpdateLocked(state)) services.preview.printPreview();
  });
  on(elements.exportDataButton, 'click', () => {
    if (!isUpdateLocked(state)) services.export.exportInvoiceData();
  });
}

export function wireFileDrop(ctx, doc) {
  const { apis, services } = ctx;
  apis.onFileDrop((x, y, paths) => services.files.handleHostDrop(x, y, paths), false);
  doc.addEventListener('dragenter', (event) => services.files.handleDragEnter(event));
  doc.addEventListener('dragover', (event) => services.files.handleDragOver(event));
  doc.addEventListener('dragleave', (event) => services.files.handleDragLeave(event));
  doc.addEventListener('drop', (event) => {
    event.preventDefault();
    services.files.resetDropOverlay();
  });
}

export function wireShortcuts(ctx, win) {
  win.addEventListener('keydown', createShortcutHandler(ctx));
}

export function wireCloseSelectsOnClick(doc) {
  doc.addEventListener('click', () => closeAllCustomSelects(doc));
}
