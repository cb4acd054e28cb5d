// Access to the page's larger libraries, loaded on first use so that start-up stays light.

const CMAP_PATH = '/pdfjs/cmaps/';
const STANDARD_FONT_PATH = '/pdfjs/standard_fonts/';

let pdfWorkerSrc = '';
// Worker threads pdf.js reads documents in.
export const PDF_WORKERS = 2;

/** Start-up step 1: remember where the PDF renderer's worker script is served. */
export function pointPdfRendererAtWorker(workerSrc) {
  pdfWorkerSrc = workerSrc;
}

function absoluteUrl(path, baseHref) {
  return new URL(path, baseHref).href;
}

/** A file served beside the page, as bytes (the app scheme answers XMLHttpRequest, not fetch). */
export function loadBytesByXhr(url, XHR = globalThis.XMLHttpRequest) {
  return new Promise((resolve, reject) => {
    const request = new XHR();
    request.open('GET', url);
    request.responseType = 'arraybuffer';
    request.onload = () => {
      if ((request.status && request.status !== 200) || !request.response) reject(new Error(`无法读取 ${url}`));
      else resolve(new Uint8Array(request.response));
    };
    request.onerror = () => reject(new Error(`无法读取 ${url}`));
    request.send();
  });
}

/**
 * The character maps and standard fonts pdf.js asks for, each read once: pdf.js would read them
 * again for every document, and an invoice batch opens hundreds that all name the same few. Each
 * caller gets its own copy, since the worker may take the buffer over.
 */
export function createDataFileCache(loadBytes = loadBytesByXhr) {
  const files = new Map(); // url -> Promise<Uint8Array>
  return function read(url) {
    let pending = files.get(url);
    if (!pending) {
      pending = loadBytes(url);
      files.set(url, pending);
      pending.catch(() => files.delete(url));
    }
    return pending.then((bytes) => bytes.slice());
  };
}

// pdf.js calls these with its own constructor arguments and `fetch(...)`.
function cachedDataFactories(read) {
  class CMapReader {
    constructor({ baseUrl = null, isCompressed = true }) {
      this.baseUrl = baseUrl;
      this.isCompressed = isCompressed;
    }

    async fetch({ name }) {
      if (!this.baseUrl || !name) throw new Error('字符映射表不可用');
      const cMapData = await read(`${this.baseUrl}${name}${this.isCompressed ? '.bcmap' : ''}`);
      return { cMapData, isCompressed: this.isCompressed };
    }
  }
  class StandardFontData {
    constructor({ baseUrl = null }) {
      this.baseUrl = baseUrl;
    }

    async fetch({ filename }) {
      if (!this.baseUrl || !filename) throw new Error('标准字体不可用');
      return read(`${this.baseUrl}${filename}`);
    }
  }
  return { CMapReaderFactory: CMapReader, StandardFontDataFactory: StandardFontData };
}

/**
 * The page's PDF renderer: pdf.js plus `openDocument(bytes)`, which always opens with the packed
 * character maps (without them Chinese text vanishes from the text layer) and the standard fonts.
 */
export function createPdfRendererLoader({
  loadLibrary = () => import('pdfjs-dist/legacy/build/pdf.mjs'),
  baseHref = () => globalThis.location?.href ?? 'http://localhost/',
  readDataFile = createDataFileCache(),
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
            ...cachedDataFactories(readDataFile),
          };
          // A few workers shared by every document, taken in turn: without them pdf.js starts a
          // new worker per document, which costs about 100 ms each and dominates a batch of
          // hundreds of invoices; more than one lets the pages of a view be read side by side.
          const workers = [];
          let turn = 0;
          const sharedWorker = (slot = turn++ % PDF_WORKERS) => {
            if (!workers[slot] || workers[slot].destroyed) workers[slot] = new pdfjs.PDFWorker();
            return workers[slot];
          };
          return {
            pdfjs,
            options,
            // Starts the workers (their script loads and compiles) before the first document.
            warmUp: () => Promise.all(Array.from({ length: PDF_WORKERS }, (_, slot) => sharedWorker(slot).promise)),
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
export function createXlsxLoader({ loadLibrary = () => import('../outputs/xlsx-writer.js') } = {}) {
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
