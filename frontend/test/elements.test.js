import { beforeAll, describe, expect, it } from 'vitest';
import { collectElements, elementNameForId } from '../src/page/elements.js';
import { loadPageMarkup } from './support/page-dom.js';

describe('elementNameForId', () => {
  it.each([
    ['upload-dropzone', 'uploadDropzone'],
    ['wish-close-btn', 'wishCloseButton'],
    ['dropdown-wish-btn', 'dropdownWishButton'],
    ['global-notice-host', 'noticeHost'],
    ['queue', 'queue'],
    ['update-progress-bar-inner', 'updateProgressBarInner'],
    ['clear-button', 'clearButton'],
    ['zoom-in', 'zoomIn'],
  ])('%s -> %s', (id, name) => {
    expect(elementNameForId(id)).toBe(name);
  });
});

// Every name the services rely on, by area.
const REGISTRY_NAMES = [
  'workspace', 'topbarVersion', 'noticeHost',
  'uploadDropzone', 'clearButton', 'globalDropOverlay',
  'queue', 'fileCount', 'dedupCount', 'unrecognizedCount', 'sortField', 'unrecognizedPlacement',
  'recognizedCount', 'recognizedAmount', 'normalCount', 'normalAmount', 'specialCount', 'specialAmount',
  'summaryExtra', 'summaryProgress', 'summaryDuplicate', 'duplicateCount',
  'downloadButton', 'printButton', 'exportDataButton',
  'pageCount', 'pageList', 'emptyBox', 'zoomText', 'zoomOut', 'zoomIn', 'fitToggle',
  'dropdownWishButton', 'wishModal', 'wishFeatureInput', 'wishPhoneInput', 'wishCloseButton',
  'wishSubmitButton', 'wishCancelButton', 'wishErrorText',
  'serviceEntryButton', 'serviceCard', 'serviceCardBody',
  'updateModal', 'updateTitle', 'updateVersion', 'updateMessage', 'updateChangelog', 'updateNowButton',
  'updateLaterButton', 'updateProgressWrap', 'updateProgressText', 'updateProgressBarInner',
];

describe('collectElements on the page markup', () => {
  let elements;
  beforeAll(() => {
    loadPageMarkup();
    elements = collectElements(document);
  });

  it.each(REGISTRY_NAMES)('finds %s', (name) => {
    expect(elements[name]).toBeInstanceOf(HTMLElement);
  });

  it('lists the filter tabs in document order', () => {
    expect(elements.invoiceTabs.map((tab) => tab.dataset.filter)).toEqual(['all', 'dedup', 'unrecognized']);
  });

  it('uses the class for the service card body and the notice host id for noticeHost', () => {
    expect(elements.serviceCardBody.classList.contains('service-card-body')).toBe(true);
    expect(elements.noticeHost.id).toBe('global-notice-host');
  });

  it('keeps the regions in document order', () => {
    const order = ['global-notice-host', 'workspace', 'wish-modal', 'update-modal', 'global-drop-overlay', 'queue-empty-template'];
    const positions = order.map((id) => Array.from(document.body.querySelectorAll('[id]')).findIndex((el) => el.id === id));
    expect(positions.every((p, i) => p >= 0 && (i === 0 || p > positions[i - 1]))).toBe(true);
  });

  it('starts with the version placeholder and the hidden dialogs', () => {
    expect(elements.topbarVersion.textContent).toBe('v--');
    expect(elements.wishModal.hidden).toBe(true);
    expect(elements.updateModal.hidden).toBe(true);
    expect(elements.globalDropOverlay.hidden).toBe(true);
  });
});
