// Start-up wiring of the page's controls to its services. Actions covered by the update lock
// check it here, so that the services stay free of that concern.
import { errorText } from '../base/errors.js';
import { isUpdateLocked } from '../update/update-service.js';
import { closeAllCustomSelects } from '../chrome/custom-select.js';
import { watchMaximisedState, wireTopbar } from '../chrome/topbar.js';
import { wireServiceCard } from '../chrome/service-card.js';
import { createShortcutHandler } from './shortcuts.js';

function on(element, type, handler) {
  element.addEventListener(type, handler);
}

export function wireBackendEvents(page) {
  const { apis, services } = page;
  apis.onEvent('app:update:progress', (payload) => services.updater.applyProgress(payload ?? {}));
  apis.onEvent('app:update:failed', (payload) => services.updater.applyFailed(payload ?? {}));
  apis.onEvent('print:progress', (payload) => services.outputs.applyPrintProgress(payload ?? {}));
}

export function wireWindowChrome(page) {
  const { elements, services, state } = page;
  const watcher = watchMaximisedState(page);
  wireTopbar(page, watcher);
  on(elements.updateNowButton, 'click', () => services.updater.startUpdate());
  on(elements.updateLaterButton, 'click', () => {
    if (!state.updater.updating) services.updater.closeModal();
  });
  return watcher;
}

export function wireIntake(page) {
  const { elements, services, state } = page;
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

export function wireQueueAndPreviewControls(page) {
  const { apis, elements, services, state } = page;
  const sortChanged = () => {
    if (!isUpdateLocked(state)) services.queue.applySort();
  };
  on(elements.sortField, 'change', sortChanged);
  on(elements.unrecognizedPlacement, 'change', sortChanged);
  on(elements.kindFilter, 'change', () => {
    if (!isUpdateLocked(state)) services.queue.selectKind(elements.kindFilter.value);
  });
  on(elements.categoryFilter, 'change', () => {
    if (!isUpdateLocked(state)) services.queue.selectCategory(elements.categoryFilter.value);
  });
  for (const tab of elements.invoiceTabs) {
    on(tab, 'click', () => {
      if (isUpdateLocked(state) || state.isRecognizing) return;
      services.queue.selectFilter(tab.dataset.filter);
    });
  }
  on(elements.zoomOut, 'click', () => services.preview.zoomOut());
  on(elements.zoomIn, 'click', () => services.preview.zoomIn());
  on(elements.fitToggle, 'click', () => services.preview.resetZoom());
  on(elements.layoutSelect, 'change', () => services.preview.setLayoutMode(elements.layoutSelect.value));
  on(elements.summarySheetToggle, 'change', () => {
    const on = elements.summarySheetToggle.checked;
    elements.summaryCategoryChoice.hidden = !on;
    services.preview.setSummarySheet(on);
    // Remembered for the next start; the choice holds for this session whatever the outcome.
    apis.SetSummarySheetOn(on).catch((err) => console.warn('[保存汇总表设置失败]', errorText(err)));
  });
  on(elements.summaryCategoryToggle, 'change', () => {
    const on = elements.summaryCategoryToggle.checked;
    services.preview.setSummaryByCategory(on);
    apis.SetSummaryByCategoryOn(on).catch((err) => console.warn('[保存汇总表设置失败]', errorText(err)));
  });
}

export function wireWishAndServiceCard(page) {
  const { elements, services, state } = page;
  on(elements.dropdownWishButton, 'click', () => {
    if (!isUpdateLocked(state)) services.wish.openWishModal();
  });
  on(elements.wishCloseButton, 'click', () => services.wish.closeWishModal());
  on(elements.wishCancelButton, 'click', () => services.wish.closeWishModal());
  on(elements.wishModal, 'click', (event) => {
    if (event.target === elements.wishModal) services.wish.closeWishModal();
  });
  on(elements.wishSubmitButton, 'click', () => services.wish.submitWish());
  wireServiceCard({ card: elements.serviceCard, handle: elements.serviceEntryButton, body: elements.serviceCardBody, content: elements.serviceCardContent });
}

export function wireHistory(page) {
  const { elements, services, state } = page;
  const { history } = services;
  on(elements.historyButton, 'click', () => {
    if (!isUpdateLocked(state)) history.openDialog();
  });
  on(elements.historyCloseButton, 'click', () => history.closeDialog());
  on(elements.historyDoneButton, 'click', () => history.closeDialog());
  on(elements.historyModal, 'click', (event) => {
    if (event.target === elements.historyModal) history.closeDialog();
  });
  on(elements.historySearchInput, 'input', () => history.searchChanged());
  on(elements.historyList, 'click', (event) => {
    const button = event.target.closest('.history-remove-btn');
    const id = Number(button?.dataset.id);
    if (button && Number.isInteger(id)) history.removeEntry(id);
  });
  on(elements.historyClearButton, 'click', () => history.askClear());
  on(elements.historyConfirmCancelButton, 'click', () => history.cancelClear());
  on(elements.historyConfirmClearButton, 'click', () => history.confirmClear());
}

export function wireOutputs(page) {
  const { elements, services, state } = page;
  on(elements.downloadButton, 'click', () => {
    if (!isUpdateLocked(state)) services.outputs.download();
  });
  on(elements.printButton, 'click', () => {
    if (!isUpdateLocked(state)) services.outputs.print();
  });
  on(elements.exportDataButton, 'click', () => {
    if (!isUpdateLocked(state)) services.outputs.exportTable();
  });
  on(elements.exportFilesButton, 'click', () => {
    if (!isUpdateLocked(state)) services.outputs.exportFiles();
  });
  // The menu beside 一键打印: the other ways to print.
  const showMenu = (open) => {
    elements.printMoreMenu.hidden = !open;
    elements.printMoreButton.setAttribute('aria-expanded', String(open));
  };
  on(elements.printMoreButton, 'click', (event) => {
    event.stopPropagation();
    showMenu(elements.printMoreMenu.hidden);
  });
  on(elements.printMoreMenu.ownerDocument, 'click', () => showMenu(false));
  on(elements.openViewerButton, 'click', () => {
    showMenu(false);
    if (!isUpdateLocked(state)) services.outputs.openInViewer();
  });
}

export function wireFileDrop(page, doc) {
  const { apis, services } = page;
  apis.onFileDrop((x, y, paths) => services.files.handleHostDrop(x, y, paths), false);
  // "Open with" and later starts: loaded exactly as a drop is, errors shown alike.
  apis.onOpenPaths((paths) => services.files.handleDroppedPaths(paths));
  doc.addEventListener('dragenter', (event) => services.files.handleDragEnter(event));
  doc.addEventListener('dragover', (event) => services.files.handleDragOver(event));
  doc.addEventListener('dragleave', (event) => services.files.handleDragLeave(event));
  doc.addEventListener('drop', (event) => {
    event.preventDefault();
    services.files.resetDropOverlay();
  });
}

export function wireShortcuts({ state, services }, win) {
  const { files, outputs, wish } = services;
  win.addEventListener('keydown', createShortcutHandler({ state, files, outputs, wish }));
}

export function wireCloseSelectsOnClick(doc) {
  doc.addEventListener('click', () => closeAllCustomSelects(doc));
}

/**
 * The remembered 附报销汇总表 and 按费用类别汇总 choices, read once at start; an older host leaves
 * them off.
 */
export function loadSummarySheetChoice(page) {
  const { apis, elements, services } = page;
  const sheet = apis
    .IsSummarySheetOn()
    .then((on) => {
      elements.summarySheetToggle.checked = on === true;
      elements.summaryCategoryChoice.hidden = on !== true;
      if (on === true) services.preview.setSummarySheet(true);
    })
    .catch((err) => console.warn('[读取汇总表设置失败]', errorText(err)));
  const grouping = apis
    .IsSummaryByCategoryOn()
    .then((on) => {
      elements.summaryCategoryToggle.checked = on === true;
      if (on === true) services.preview.setSummaryByCategory(true);
    })
    .catch((err) => console.warn('[读取汇总表设置失败]', errorText(err)));
  return Promise.all([sheet, grouping]);
}
