import { describe, expect, it, vi } from 'vitest';
import { createPdfRendererLoader, pointPdfRendererAtWorker } from '../../src/page/deps.js';

function fakePdfjs() {
  const opened = [];
  return {
    opened,
    GlobalWorkerOptions: { workerSrc: '' },
    PDFWorker: class {
      destroyed = false;
    },
    getDocument: vi.fn((params) => {
      opened.push(params);
      // pdf.js detaches the buffer it is given.
      structuredClone(params.data.buffer, { transfer: [params.data.buffer] });
      return { promise: Promise.resolve({ numPages: 1 }) };
    }),
  };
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
