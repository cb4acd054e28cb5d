// Access to the page's larger libraries, loaded on first use so that start-up stays light.

const CMAP_PATH = '/pdfjs/cmaps/';
const STANDARD_FONT_PATH = '/pdfjs/standard_fonts/';

let pdfWorkerSrc = '';

/** Start-up step 1: remember where the PDF renderer's worker script is served. */
export function pointPdfRendererAtWorker(workerSrc) {
  pdfWorkerSrc = workerSrc;
}

function absoluteUrl(path, baseHref) {
  return new URL(path, baseHref).href;
}

/**
 * The page's PDF renderer: pdf.js plus `openDocument(bytes)`, which always opens with the packed
 * character maps (without them Chinese text vanishes from the text layer) and the standard fonts.
 */
export function createPdfRendererLoader({
  loadLibrary = () => import('pdfjs-dist/legacy/build/pdf.mjs'),
  baseHref = () => globalThis.location?.href ?? 'http://localhost/',
} = {}) {
  let pending = null;
  return function getPdfRenderer() {
    if (!pending) {
      pending = loadLibrary()
        .then((pdfjs) => {
          if (pdfWorkerSrc) pdfjs.GlobalWorkerOptions.workerSrc = pdfWorkerSrc;
          const options = {
            cMapUrl: absoluteUrl(CMAP_PATH, baseHref()),
            cMapPacked: true,
            standardFontDataUrl: absoluteUrl(STANDARD_FONT_PATH, baseHref()),
            useSystemFonts: true,
            disableFontFace: false,
            // The page's policy forbids compiling code from strings; pdf.js then draws glyphs
            // through its interpreted path instead of generated functions.
            isEvalSupported: false,
          };
          // One worker for every document: without it pdf.js starts a new worker per document,
          // which costs about 100 ms each and dominates a batch of hundreds of invoices.
          let worker = null;
          const sharedWorker = () => {
            if (!worker || worker.destroyed) worker = new pdfjs.PDFWorker();
            return worker;
          };
          return {
            pdfjs,
            options,
            // pdf.js hands the buffer to its worker; a copy keeps the caller's bytes usable.
            // `overrides` adjusts the options for one caller (the preview's drawing).
            openDocument: (bytes, overrides = {}) =>
              pdfjs.getDocument({ ...options, ...overrides, data: bytes.slice(), worker: sharedWorker() }).promise,
          };
        })
        .catch((err) => {
          pending = null;
          throw err;
        });
    }
    return pending;
  };
}

/** The workbook writer; the spreadsheet export supplies it. */
export function createXlsxLoader({ loadLibrary = () => import('./xlsx-writer.js') } = {}) {
  let pending = null;
  return function getXlsx() {
    if (!pending) {
      pending = loadLibrary().catch((err) => {
        pending = null;
        throw err;
      });
    }
    return pending;
  };
}

export function createDeps() {
  return {
    getPdfRenderer: createPdfRendererLoader(),
    getXlsx: createXlsxLoader(),
  };
}
