// A started page with a scripted backend and PDF renderer, for the queue and intake tests.
import { vi } from 'vitest';
import { startPage } from '../../src/page/startup.js';
import { createFakeBridge, loadPageMarkup } from './page-dom.js';

/** A record as the backend's loader returns it: id, name and media type, no bytes. */
export function record(name, { id = `id-${name}`, mimeType } = {}) {
  return { id, name, mimeType: mimeType ?? (name.toLowerCase().endsWith('.pdf') ? 'application/pdf' : 'image/png') };
}

/** Page information as the backend's recognition reports it. */
export function pageInfo(count = 1, width = 680, height = 396, rotation = 0) {
  return { count, width, height, rotation };
}

/** QR metadata the backend would return for an invoice. */
export function meta(number, { type = '10', date = '2025-01-01', amount = 100 } = {}) {
  return { invoiceType: type, invoiceCode: '', invoiceNumber: number, invoiceDate: date, invoiceAmount: amount, invoiceCheckCode: '', qrRawText: `01,${type},,${number},${amount},${date}` };
}

/**
 * Starts the page. `operations` maps an operation name to a function of its arguments (its value
 * or promise is the result); anything else answers null. Every call is recorded in `calls`, every
 * read of a file's bytes by id as ['read', id]. The bytes of a file are "bytes of <id>", except
 * that reading an id listed in `unreadable` fails.
 */
export function startQueuePage({ operations = {}, guideDone = false, pages = 1, unreadable = [] } = {}) {
  loadPageMarkup();
  const bridge = createFakeBridge();
  const handlers = {
    GetAppVersion: () => '26.10.281404',
    IsQueueDragGuideDone: () => guideDone,
    CheckAppUpdate: () => ({}),
    ParseInvoiceMeta: () => ({ error: '未从 PDF 图片中识别到二维码: not found' }),
    // A slice's records are each id's own, as the backend gives them.
    ParseInvoiceMetas: (ids) => Promise.all(ids.map((id) => handlers.ParseInvoiceMeta(id))),
    ...operations,
  };
  bridge.callOperation = (name, ...args) => {
    bridge.calls.push(['call', name, args]);
    try {
      return Promise.resolve(handlers[name] ? handlers[name](...args) : null);
    } catch (err) {
      return Promise.reject(err);
    }
  };
  bridge.readInvoiceFile = (id) => {
    bridge.calls.push(['read', id]);
    if (unreadable.includes(id)) return Promise.reject(new Error('读取发票文件失败'));
    return Promise.resolve(new TextEncoder().encode(`bytes of ${id}`));
  };
  const renderer = {
    openDocument: vi.fn(async () => ({
      numPages: pages,
      getPage: async () => ({ getViewport: () => ({ width: 595, height: 842 }), getTextContent: async () => ({ items: [] }) }),
      destroy: () => {},
    })),
  };
  const deps = { getPdfRenderer: async () => renderer, getXlsx: vi.fn() };
  const ctx = startPage({ bridge, doc: document, win: window, pdfWorkerUrl: '', deps });
  const callsOf = (name) => bridge.calls.filter(([kind, op]) => kind === 'call' && op === name).map(([, , args]) => args);
  const reads = () => bridge.calls.filter(([kind]) => kind === 'read').map(([, id]) => id);
  return { ctx, bridge, renderer, callsOf, reads };
}

/** Rows of the table as [order, name, type, number, date, amount, signature, status] (the 类别 cell aside). */
export function tableRows(doc = document) {
  return Array.from(doc.querySelectorAll('#queue .queue-row')).map((row) =>
    Array.from(row.querySelectorAll('.queue-cell:not(.queue-cell--category)'))
      .slice(0, 8)
      .map((cell) => cell.textContent),
  );
}

/** A promise with its resolve and reject at hand, to hold an operation's answer back. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Dispatches a cancelable keydown (`init` as for KeyboardEvent) and returns the event. */
export function press(init, target = document.body) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

/** Lets timers of 0 ms and pending promise callbacks run. */
export function flush(ms = 0) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** After the next frame and the turn that follows it: when the preview hears of a read batch. */
export function afterFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}
