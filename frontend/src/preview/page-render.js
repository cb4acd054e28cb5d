// Draws one invoice page into a canvas of a given size in device pixels: PDFs (OFD invoices
// arrive as PDFs too) through pdf.js, PNG and JPEG images as they are. The bytes come only through
// the injected `readItemBytes(item)`, so where they live is that function's business.
import { releaseDocument } from '../queue/page-info.js';

// Fonts an invoice names without embedding them are drawn with the page's own fallback faces:
// matching them against the system's fonts costs 100 to 300 ms of main thread per document here,
// which stalls scrolling; the composed PDF leaves them to the printing viewer's substitutes too.
const DRAWING_OPTIONS = { useSystemFonts: false };
// Open documents kept for the next page or a sharper redraw of the same invoice.
const OPEN_DOCUMENTS = 8;

function newCanvas(doc, width, height) {
  const canvas = doc.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  return canvas;
}

function whiteContext(canvas) {
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  return ctx;
}

/**
 * `renderPage(unit, { width, height, turn })` resolves to a canvas of width × height device
 * pixels showing the unit's page as a viewer shows it, turned a quarter counter-clockwise when
 * `turn` is 90 (as the composer turns it to fit), or rejects with the reason. The returned
 * promise carries `cancel()`, which stops a render that is no longer wanted.
 */
export function createPageRenderer({ readItemBytes, getPdfRenderer, doc = document, win = window }) {
  const documents = new Map(); // item -> Promise<PDFDocumentProxy>, least recently used first

  function openDocument(item) {
    let pending = documents.get(item);
    if (pending) {
      documents.delete(item);
    } else {
      pending = Promise.all([getPdfRenderer(), readItemBytes(item)]).then(([renderer, bytes]) => renderer.openDocument(bytes, DRAWING_OPTIONS));
      pending.catch(() => documents.delete(item));
    }
    documents.set(item, pending);
    while (documents.size > OPEN_DOCUMENTS) {
      const [oldest, old] = documents.entries().next().value;
      documents.delete(oldest);
      old.then(releaseDocument, () => {});
    }
    return pending;
  }

  function renderPdf(unit, size, control) {
    return openDocument(unit.file).then(async (pdf) => {
      const page = await pdf.getPage(unit.page.pageNo);
      if (control.cancelled) throw new Error('cancelled');
      // pdf.js turns clockwise; a quarter counter-clockwise is three quarters clockwise.
      const rotation = (page.rotate + (size.turn === 90 ? 270 : 0)) % 360;
      const base = page.getViewport({ scale: 1, rotation });
      const viewport = page.getViewport({ scale: size.width / base.width, rotation });
      const canvas = newCanvas(doc, size.width, size.height);
      // The display intent draws in slices of a few milliseconds, one per frame, so a page never
      // holds the main thread for long (the print intent draws in one go).
      const task = page.render({ canvasContext: whiteContext(canvas), viewport, intent: 'display' });
      control.cancel = () => task.cancel();
      try {
        await task.promise;
      } finally {
        page.cleanup();
      }
      return canvas;
    });
  }

  async function renderImage(unit, size) {
    const bytes = await readItemBytes(unit.file);
    const bitmap = await win.createImageBitmap(new Blob([bytes], { type: unit.file.mimeType || '' }));
    try {
      const canvas = newCanvas(doc, size.width, size.height);
      const ctx = whiteContext(canvas);
      if (size.turn === 90) {
        // The image's top left goes to the canvas's lower left.
        ctx.translate(0, canvas.height);
        ctx.rotate(-Math.PI / 2);
        ctx.drawImage(bitmap, 0, 0, canvas.height, canvas.width);
      } else {
        ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      }
      return canvas;
    } finally {
      bitmap.close?.();
    }
  }

  function renderPage(unit, size) {
    const control = { cancelled: false, cancel: () => {} };
    const promise = unit.file.kind === 'pdf' ? renderPdf(unit, size, control) : renderImage(unit, size);
    promise.cancel = () => {
      control.cancelled = true;
      control.cancel();
    };
    return promise;
  }

  /** Closes every open document (the queue was emptied or replaced). */
  function forget(keep = () => false) {
    for (const [item, pending] of [...documents]) {
      if (keep(item)) continue;
      documents.delete(item);
      pending.then(releaseDocument, () => {});
    }
  }

  return { renderPage, forget };
}
