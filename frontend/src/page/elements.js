// The element map: every element the page's code works with, named once, with the one selector
// that finds it in index.html. `collectElements` looks them all up at start-up and fails there,
// naming each missing one, so that a renamed id or class cannot break a control silently later.
// Code below start-up never looks an element of the page up by itself; it gets it from the map.

/** name -> selector of exactly one element. */
export const ELEMENT_SELECTORS = Object.freeze({
  // Top bar and frame
  workspace: '#workspace',
  topbar: '.app-topbar',
  topbarVersion: '#topbar-version',
  moreServicesButton: '#more-services-btn',
  dropdownWishButton: '#dropdown-wish-btn',
  windowMinimiseButton: '#window-minimise-btn',
  windowMaximiseButton: '#window-maximise-btn',
  windowCloseButton: '#window-close-btn',
  appFrame: '.app-frame',
  noticeHost: '#global-notice-host',
  // Queue
  invoiceArea: '.invoice-area',
  fileCount: '#file-count',
  dedupCount: '#dedup-count',
  unrecognizedCount: '#unrecognized-count',
  unprintedCount: '#unprinted-count',
  signatureFailedCount: '#signature-failed-count',
  signatureFailedTab: '#signature-failed-tab',
  sortField: '#sort-field',
  unrecognizedPlacement: '#unrecognized-placement',
  kindFilter: '#kind-filter',
  categoryFilter: '#category-filter',
  queueCard: '.queue-card',
  queue: '#queue',
  queueEmptyTemplate: '#queue-empty-template',
  queueDragHint: '.queue-drag-hint',
  // Summary bar
  recognizedCount: '#recognized-count',
  recognizedAmount: '#recognized-amount',
  normalCount: '#normal-count',
  normalAmount: '#normal-amount',
  specialCount: '#special-count',
  specialAmount: '#special-amount',
  summaryExtra: '#summary-extra',
  summaryProgress: '#summary-progress',
  summaryDuplicate: '#summary-duplicate',
  duplicateCount: '#duplicate-count',
  printedBeforeSummary: '#printed-before-summary',
  printedBeforeCount: '#printed-before-count',
  // Outputs
  downloadButton: '#download-button',
  downloadLabel: '#download-button .action-btn-label',
  printButton: '#print-button',
  printLabel: '#print-button .action-btn-label',
  exportDataButton: '#export-data-button',
  exportDataLabel: '#export-data-button .action-btn-label',
  exportFilesButton: '#export-files-button',
  exportFilesLabel: '#export-files-button .action-btn-label',
  printMoreButton: '#print-more-button',
  printMoreMenu: '#print-more-menu',
  openViewerButton: '#open-viewer-button',
  openViewerLabel: '#open-viewer-button .print-more-label',
  exportFilesModal: '#export-files-modal',
  exportTemplateInput: '#export-template-input',
  exportTemplateFields: '#export-template-fields',
  exportTemplateReset: '#export-template-reset',
  exportFilesCancel: '#export-files-cancel',
  exportFilesConfirm: '#export-files-confirm',
  // Intake
  clearButton: '#clear-button',
  uploadDropzone: '#upload-dropzone',
  globalDropOverlay: '#global-drop-overlay',
  // Preview
  pageCount: '#page-count',
  zoomOut: '#zoom-out',
  zoomText: '#zoom-text',
  zoomIn: '#zoom-in',
  fitToggle: '#fit-toggle',
  layoutSelect: '#layout-select',
  summarySheetToggle: '#summary-sheet-toggle',
  summaryCategoryChoice: '#summary-category-choice',
  summaryCategoryToggle: '#summary-category-toggle',
  kindLayouts: '#kind-layouts',
  previewBox: '.preview-box',
  pageList: '#page-list',
  emptyBox: '#empty-box',
  // Customer service card
  serviceCard: '#service-card',
  serviceCardBody: '.service-card-body',
  serviceCardContent: '.service-card-content',
  serviceEntryButton: '#service-entry-btn',
  // Wish dialog
  wishModal: '#wish-modal',
  wishDialog: '.wish-dialog',
  wishCloseButton: '#wish-close-btn',
  wishFeatureInput: '#wish-feature-input',
  wishErrorText: '#wish-error-text',
  wishPhoneInput: '#wish-phone-input',
  wishCancelButton: '#wish-cancel-btn',
  wishSubmitButton: '#wish-submit-btn',
  // Print history dialog
  historyButton: '#history-btn',
  historyModal: '#history-modal',
  historyDialog: '.history-dialog',
  historyCloseButton: '#history-close-btn',
  historySearchInput: '#history-search-input',
  historyList: '#history-list',
  historyEmpty: '#history-empty',
  historyConfirm: '#history-confirm',
  historyConfirmCancelButton: '#history-confirm-cancel-btn',
  historyConfirmClearButton: '#history-confirm-clear-btn',
  historyClearButton: '#history-clear-btn',
  historyDoneButton: '#history-done-btn',
  // Update dialog
  updateModal: '#update-modal',
  updateDialog: '.update-dialog',
  updateTitle: '#update-title',
  updateVersion: '#update-version',
  updateMessage: '#update-message',
  updateChangelog: '#update-changelog',
  updateProgressWrap: '#update-progress-wrap',
  updateProgressBarInner: '#update-progress-bar-inner',
  updateProgressText: '#update-progress-text',
  updateLaterButton: '#update-later-btn',
  updateNowButton: '#update-now-btn',
});

/** name -> [selector, count] of a fixed group of elements, in document order. */
export const ELEMENT_GROUPS = Object.freeze({
  invoiceTabs: ['.invoice-tab', 5],
  // 按种类分组: one layout select per group, in the groups' order.
  kindLayoutSelects: ['.kind-layout-select', 5],
});

/**
 * The map for a document. Throws one error naming every selector that finds no element, more than
 * one element, or a group of the wrong size.
 */
export function collectElements(doc) {
  const elements = {};
  const problems = [];
  for (const [name, selector] of Object.entries(ELEMENT_SELECTORS)) {
    const found = doc.querySelectorAll(selector);
    if (found.length !== 1) problems.push(`${name} (${selector}: ${found.length} 个)`);
    else elements[name] = found[0];
  }
  for (const [name, [selector, count]] of Object.entries(ELEMENT_GROUPS)) {
    const found = Array.from(doc.querySelectorAll(selector));
    if (found.length !== count) problems.push(`${name} (${selector}: ${found.length} 个，应为 ${count} 个)`);
    else elements[name] = found;
  }
  if (problems.length > 0) throw new Error(`页面元素缺失或重复: ${problems.join('; ')}`);
  return Object.freeze(elements);
}
