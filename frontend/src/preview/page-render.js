// Draws one invoice page into a canvas of a given size in device pixels: PDFs (OFD invoices
// arrive as PDFs too) through pdf.js, PNG and JPEG images as they are. The bytes come only through
// the injected `readItemBytes(item)`, so where they live is that function's business.
import { releaseDocument } from '../base/pdf-documents.js';
import { createSliceScheduler } from './render-slices.js';
import { createLimiter } from '../base/concurrency.js';

// Fonts an invoice names without embedding them are drawn with the page's own fallback faces:
// matching them against the system's fonts costs 100 to 300 ms of main thread per document here,
// which stalls scrolling; the composed PDF leaves them to the printing viewer's substitutes too.
// Embedded fonts are drawn as outlines rather than added to the page as font faces: every face
// added makes the engine lay the whole window out again (both panes, thousands of boxes), which
// cost 30 to 90 ms per drawn invoice while a large queue was on screen.
const DRAWING_OPTIONS = { useSystemFonts: false, disableFontFace: true };
// Open documents kept for the next page or a sharper redraw of the same invoice, and enough for
// the pages of a view opened ahead of their layout.
export const OPEN_DOCUMENTS = 16;
// Files read from the backend at once: enough to keep the workers fed while pages are drawn,
// in the order the pages were asked for (the sheets in view first).
export const READS_IN_FLIGHT = 4;

function newCanvas(doc, width, height) {
  const canvas = doc.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  return canvas;
}

// Pages are drawn off screen, where the engine sets a canvas up in a fraction of a millisecond; a
// canvas of the document sets up its shared pixel memory on the first stroke, which under load
// held the main thread for tens of milliseconds. The finished picture is handed over, not copied.
function drawingSurface(doc, win, width, height) {
  if (typeof win.OffscreenCanvas !== 'function') return newCanvas(doc, width, height);
  return new win.OffscreenCanvas(Math.max(1, Math.round(width)), Math.max(1, Math.round(height)));
}

function shownCanvas(doc, surface) {
  if (typeof surface.transferToImageBitmap !== 'function') return surface;
  const canvas = newCanvas(doc, surface.width, surface.height);
  const bitmap = surface.transferToImageBitmap();
  const view = canvas.getContext('bitmaprenderer');
  if (view) {
    view.transferFromImageBitmap(bitmap);
  } else {
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close?.();
  }
  return canvas;
}

// An opaque canvas kept in memory: a page is drawn once and then only shown, and a canvas that
// tries the graphics card first costs several milliseconds of main thread before its first stroke.
const CONTEXT_OPTIONS = { alpha: false, willReadFrequently: true };

function whiteContext(canvas) {
  const ctx = canvas.getContext('2d', CONTEXT_OPTIONS);
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  return ctx;
}

// The backend draws pictures up to this size; a larger cell gets a stretched one until its page is
// drawn here.
export const PREVIEW_MAX_SIDE = 2048;

// A bitmap drawn over the whole surface, turned a quarter counter-clockwise for `turn` 90 (its
// top left goes to the canvas's lower left).
function drawBitmap(doc, win, bitmap, size) {
  const surface = drawingSurface(doc, win, size.width, size.height);
  const ctx = whiteContext(surface);
  if (size.turn === 90) {
    ctx.translate(0, surface.height);
    ctx.rotate(-Math.PI / 2);
    ctx.drawImage(bitmap, 0, 0, surface.height, surface.width);
  } else {
    ctx.drawImage(bitmap, 0, 0, surface.width, surface.height);
  }
  return shownCanvas(doc, surface);
}

/**
 * The picture the backend is asked for to fill a canvas of `size`: the page as a viewer shows it
 * (so the other way round for a turned cell), at most PREVIEW_MAX_SIDE on either side.
 */
export function previewRequestSize(size) {
  const width = size.turn === 90 ? size.height : size.width;
  const height = size.turn === 90 ? size.width : size.height;
  const shrink = Math.min(1, PREVIEW_MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * shrink)), height: Math.max(1, Math.round(height * shrink)) };
}

/**
 * `renderPage(unit, { width, height, turn })` resolves to a canvas of width × height device
 * pixels showing the unit's page as a viewer shows it, turned a quarter counter-clockwise when
 * `turn` is 90 (as the composer turns it to fit), or rejects with the reason. The returned
 * promise carries `cancel()`, which stops a render that is no longer wanted.
 */
export function createPageRenderer({
  readItemBytes,
  getPdfRenderer,
  readItemPreview = null,
  doc = document,
  win = window,
  slices = createSliceScheduler(),
}) {
  const documents = new Map(); // item -> Promise<PDFDocumentProxy>, least recently used first
  const drawing = new Map(); // item -> pages of it being drawn
  const reads = createLimiter(READS_IN_FLIGHT);
  const readBytes = (item) => reads.run(() => readItemBytes(item));

  function openDocument(item) {
    let pending = documents.get(item);
    if (pending) {
      documents.delete(item);
    } else {
      pending = Promise.all([getPdfRenderer(), readBytes(item)]).then(([renderer, bytes]) => renderer.openDocument(bytes, DRAWING_OPTIONS));
      pending.catch(() => documents.delete(item));
    }
    documents.set(item, pending);
    closeSpare();
    return pending;
  }

  // Closes the least recently used documents beyond the limit; one with a page being drawn stays
  // open until it is done (closing it would cancel that page).
  function closeSpare() {
    for (const [item, pending] of documents) {
      if (documents.size <= OPEN_DOCUMENTS) return;
      if (drawing.get(item)) continue;
      documents.delete(item);
      pending.then(releaseDocument, () => {});
    }
  }

  function drawingStarts(item) {
    drawing.set(item, (drawing.get(item) ?? 0) + 1);
  }

  function drawingEnds(item) {
    const left = drawing.get(item) - 1;
    if (left > 0) drawing.set(item, left);
    else drawing.delete(item);
    closeSpare();
  }

  function renderPdf(unit, size, control) {
    drawingStarts(unit.file);
    const drawn = openDocument(unit.file).then(async (pdf) => {
      const page = await pdf.getPage(unit.page.pageNo);
      if (control.cancelled) throw new Error('cancelled');
      // pdf.js turns clockwise; a quarter counter-clockwise is three quarters clockwise.
      const rotation = (page.rotate + (size.turn === 90 ? 270 : 0)) % 360;
      const base = page.getViewport({ scale: 1, rotation });
      const viewport = page.getViewport({ scale: size.width / base.width, rotation });
      const surface = drawingSurface(doc, win, size.width, size.height);
      // The page as it prints: annotations that do not print stay off, as on the composed sheet.
      // pdf.js draws it in slices; the scheduler decides when each goes on (the display intent
      // would wait for a display frame before every slice).
      const task = page.render({ canvasContext: whiteContext(surface), viewport, intent: 'print' });
      task.onContinue = (goOn) => slices.continueLater(goOn);
      control.cancel = () => task.cancel();
      try {
        await task.promise;
      } finally {
        page.cleanup();
      }
      return shownCanvas(doc, surface);
    });
    drawn.then(
      () => drawingEnds(unit.file),
      () => drawingEnds(unit.file),
    );
    return drawn;
  }

  async function drawBytes(bytes, type, size) {
    const bitmap = await win.createImageBitmap(new Blob([bytes], { type }));
    try {
      return drawBitmap(doc, win, bitmap, size);
    } finally {
      bitmap.close?.();
    }
  }

  async function renderImage(unit, size) {
    const bytes = await readBytes(unit.file);
    return drawBytes(bytes, unit.file.mimeType || '', size);
  }

  /**
   * A first picture of a PDF page drawn by the backend, which comes in a fraction of the time
   * pdf.js takes to read a document: a canvas like `renderPage`'s, or null where there is none
   * to have (an image, which `renderPage` draws as quickly; no backend drawing). Rejects when the
   * backend cannot draw it; `renderPage` then has the last word.
   */
  async function renderPreview(unit, size) {
    if (!readItemPreview || unit.file?.kind !== 'pdf') return null;
    const bytes = await readItemPreview(unit.file, { page: unit.page?.pageNo ?? 1, ...previewRequestSize(size) });
    return drawBytes(bytes, 'image/jpeg', size);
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

  /**
   * Reads and opens the PDF invoices among `items` ahead of drawing them (while their layout is
   * still being asked for); a page drawn later uses the open document. Never fails: a document
   * that cannot be opened fails when its page is drawn.
   */
  function prepare(items) {
    for (const item of items.slice(0, OPEN_DOCUMENTS)) {
      if (item?.kind === 'pdf' && !documents.has(item)) openDocument(item).catch(() => {});
    }
  }

  /** Loads the renderer and starts its worker ahead of the first page; never fails. */
  function warmUp() {
    return Promise.resolve()
      .then(() => getPdfRenderer())
      .then((renderer) => renderer.warmUp?.())
      .catch(() => {});
  }

  return { renderPage, renderPreview: readItemPreview ? renderPreview : null, forget, warmUp, prepare };
}
