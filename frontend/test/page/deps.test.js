import { describe, expect, it, vi } from 'vitest';
import { PDF_WORKERS, createDataFileCache, createPdfRendererLoader, pointPdfRendererAtWorker } from '../../src/page/deps.js';

function fakePdfjs() {
  const opened = [];
  const pdfjs = {
    opened,
    GlobalWorkerOptions: { workerSrc: '' },
    workers: [],
    PDFWorker: class {
      destroyed = false;

      promise = Promise.resolve();

      constructor() {
        pdfjs.workers.push(this);
      }
    },
    getDocument: vi.fn((params) => {
      opened.push(params);
      // pdf.js detaches the buffer it is given.
      structuredClone(params.data.buffer, { transfer: [params.data.buffer] });
      return { promise: Promise.resolve({ numPages: 1 }) };
    }),
  };
  return pdfjs;
}

describe('getPdfRenderer', () => {
  it('loads pdf.js once, points it at the worker and opens with the page-served data files', async () => {
    const pdfjs = fakePdfjs();
    const loadLibrary = vi.fn(async () => pdfjs);
    pointPdfRendererAtWorker('app://host/assets/pdf.worker.min.mjs');
    const getPdfRenderer = createPdfRendererLoader({ loadLibrary, baseHref: () => 'app://host/index.html' });

    const [first, second] = await Promise.all([getPdfRenderer(), getPdfRenderer()]);
    expect(first).toBe(second);
    expect(loadLibrary).toHaveBeenCalledTimes(1);
    expect(pdfjs.GlobalWorkerOptions.workerSrc).toBe('app://host/assets/pdf.worker.min.mjs');

    const bytes = new Uint8Array([37, 80, 68, 70]);
    await expect(first.openDocument(bytes)).resolves.toEqual({ numPages: 1 });
    expect(pdfjs.opened[0]).toMatchObject({
      cMapUrl: 'app://host/pdfjs/cmaps/',
      cMapPacked: true,
      standardFontDataUrl: 'app://host/pdfjs/standard_fonts/',
      useSystemFonts: true,
      disableFontFace: false,
      isEvalSupported: false,
    });
    // The caller's bytes survive the hand-over to the worker.
    expect(Array.from(bytes)).toEqual([37, 80, 68, 70]);
  });

  it('tries again after a failed load', async () => {
    const loadLibrary = vi.fn().mockRejectedValueOnce(new Error('chunk failed')).mockResolvedValue(fakePdfjs());
    const getPdfRenderer = createPdfRendererLoader({ loadLibrary, baseHref: () => 'app://host/' });
    await expect(getPdfRenderer()).rejects.toThrow('chunk failed');
    await expect(getPdfRenderer()).resolves.toHaveProperty('openDocument');
    expect(loadLibrary).toHaveBeenCalledTimes(2);
  });
});

describe('the PDF renderer\'s workers and data files', () => {
  it('starts its workers ahead of the first document and hands documents to them in turn', async () => {
    const pdfjs = fakePdfjs();
    const getPdfRenderer = createPdfRendererLoader({ loadLibrary: async () => pdfjs, baseHref: () => 'app://host/', readDataFile: vi.fn() });
    const renderer = await getPdfRenderer();
    await renderer.warmUp();
    expect(pdfjs.workers).toHaveLength(PDF_WORKERS);
    for (let i = 0; i < 2 * PDF_WORKERS; i += 1) await renderer.openDocument(new Uint8Array(1));
    expect(pdfjs.workers).toHaveLength(PDF_WORKERS); // no worker per document
    expect(pdfjs.opened.map((o) => pdfjs.workers.indexOf(o.worker))).toEqual([0, 1, 0, 1]);
    // A worker that was shut down is replaced, not used.
    pdfjs.workers[0].destroyed = true;
    await renderer.openDocument(new Uint8Array(1));
    expect(pdfjs.workers).toHaveLength(PDF_WORKERS + 1);
  });

  it('reads each character map and standard font once, giving every document its own copy', async () => {
    const loadBytes = vi.fn(async (url) => new TextEncoder().encode(url.split('/').pop()));
    const read = createDataFileCache(loadBytes);
    const pdfjs = fakePdfjs();
    const getPdfRenderer = createPdfRendererLoader({ loadLibrary: async () => pdfjs, baseHref: () => 'app://host/index.html', readDataFile: read });
    const renderer = await getPdfRenderer();
    await renderer.openDocument(new Uint8Array(1));
    const { CMapReaderFactory, StandardFontDataFactory, cMapUrl, standardFontDataUrl } = pdfjs.opened[0];
    // pdf.js makes the readers itself from the options, once per document.
    const cmaps = [new CMapReaderFactory({ baseUrl: cMapUrl, isCompressed: true }), new CMapReaderFactory({ baseUrl: cMapUrl, isCompressed: true })];
    const fonts = new StandardFontDataFactory({ baseUrl: standardFontDataUrl });
    const [first, second] = await Promise.all(cmaps.map((reader) => reader.fetch({ name: 'UniGB-UCS2-H' })));
    expect(first).toEqual({ cMapData: new TextEncoder().encode('UniGB-UCS2-H.bcmap'), isCompressed: true });
    expect(second.cMapData).not.toBe(first.cMapData);
    await fonts.fetch({ filename: 'FoxitSans.pfb' });
    expect(loadBytes.mock.calls.map(([url]) => url)).toEqual(['app://host/pdfjs/cmaps/UniGB-UCS2-H.bcmap', 'app://host/pdfjs/standard_fonts/FoxitSans.pfb']);
  });

  it('reads a data file again after a failed read', async () => {
    const loadBytes = vi.fn().mockRejectedValueOnce(new Error('无法读取')).mockResolvedValue(new Uint8Array([1]));
    const read = createDataFileCache(loadBytes);
    await expect(read('app://host/pdfjs/cmaps/Adobe-GB1-UCS2.bcmap')).rejects.toThrow('无法读取');
    await expect(read('app://host/pdfjs/cmaps/Adobe-GB1-UCS2.bcmap')).resolves.toEqual(new Uint8Array([1]));
    expect(loadBytes).toHaveBeenCalledTimes(2);
  });
});
