// Queue items and a started page for the preview and export tests.
import { vi } from 'vitest';
import { startPage } from '../../src/page/startup.js';
import { createFakeBridge, loadPageMarkup } from './page-dom.js';

let counter = 0;

/** A queue item as the queue holds it after both recognition passes; fields can be overridden. */
export function queueItem(overrides = {}) {
  counter += 1;
  const name = overrides.name ?? `发票${counter}.pdf`;
  return {
    localFileId: `local-${counter}`,
    backendFileId: `backend-${counter}`,
    name,
    mimeType: 'application/pdf',
    kind: 'pdf',
    previewStatus: 'ready',
    pages: [{ fileName: name, pageNo: 1, width: 600, height: 400 }],
    invoiceType: '10',
    invoiceKind: 'vat-normal',
    invoiceKindName: '增值税普票',
    invoiceTypeName: '增值税电子普通发票',
    invoiceClass: '普票',
    invoiceCode: '044001900111',
    invoiceDate: '2025-06-16',
    invoiceNumber: String(10000000 + counter),
    invoiceAmount: 100 + counter,
    invoiceCheckCode: '12345678901234567890',
    qrRawText: '',
    previewError: '',
    recognitionError: '',
    recognitionStatus: 'ready',
    ...overrides,
  };
}

/** Pages of a given size for an item with `count` pages. */
export function pagesOf(name, count, width = 595, height = 842) {
  return Array.from({ length: count }, (_, i) => ({ fileName: name, pageNo: i + 1, width, height }));
}

/**
 * Starts the real page on the real markup with a fake host. `results`/`failures` map bound
 * operations to their answers; `pending` holds names whose calls wait until released.
 */
export function startPreviewPage({ results = {}, failures = {}, xlsx = null, getPdfRenderer = vi.fn() } = {}) {
  loadPageMarkup();
  const bridge = createFakeBridge({
    results: { GetAppVersion: '26.10.281404', IsQueueDragGuideDone: true, ...results },
    failures,
  });
  const deps = {
    getPdfRenderer,
    getXlsx: xlsx ?? (() => import('../../src/outputs/xlsx-writer.js')),
  };
  const ctx = startPage({ bridge, doc: document, win: window, deps });
  return { bridge, ctx };
}

/** Puts items into the queue, as the queue shows and publishes them after a change. */
export function fillQueue(ctx, items) {
  ctx.state.queueItems = items;
  ctx.services.queue.refresh();
}

export function callsOf(bridge, name) {
  return bridge.calls.filter(([kind, op]) => kind === 'call' && op === name).map(([, , args]) => args);
}

/** Makes calls of one bound operation wait until the test settles them; returns the waiting calls. */
export function holdOperation(bridge, name) {
  const original = bridge.callOperation;
  const held = [];
  bridge.callOperation = (op, ...args) => {
    if (op !== name) return original(op, ...args);
    bridge.calls.push(['call', op, args]);
    return new Promise((resolve, reject) => held.push({ resolve, reject }));
  };
  return held;
}

/** What each drawn sheet shows: its label, orientation, grid and the label of each cell. */
export function sheetSummary(list) {
  return Array.from(list.querySelectorAll('.preview-sheet')).map((sheet) => ({
    label: sheet.querySelector('.preview-sheet-label').textContent,
    orientation: sheet.querySelector('.a4-paper').dataset.orientation,
    landscape: sheet.querySelector('.a4-paper').classList.contains('landscape'),
    grid: sheet.querySelector('.sheet-grid').className,
    cells: Array.from(sheet.querySelectorAll('.sheet-cell')).map(
      (cell) => cell.querySelector('.invoice-card-label')?.textContent ?? null,
    ),
  }));
}
