import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageRenderer } from '../../src/preview/page-render.js';
import { queueItem } from '../support/preview-fixtures.js';

/** pdf.js as far as drawing one page goes: a page of w × h points stored with `rotate`. */
function fakePdfjs({ width = 600, height = 400, rotate = 0, renderError = null } = {}) {
  const rendered = [];
  const destroyed = [];
  const openDocument = vi.fn(async (bytes) => ({
    bytes,
    getPage: async () => ({
      rotate,
      getViewport: ({ scale, rotation }) => {
        const turned = rotation % 180 !== 0;
        return { scale, rotation, width: (turned ? height : width) * scale, height: (turned ? width : height) * scale };
      },
      render: ({ viewport, intent }) => {
        rendered.push({ viewport, intent });
        return { promise: renderError ? Promise.reject(new Error(renderError)) : Promise.resolve(), cancel: vi.fn() };
      },
      cleanup: vi.fn(),
    }),
    destroy: vi.fn(function destroy() {
      destroyed.push(this);
    }),
  }));
  return { getPdfRenderer: async () => ({ openDocument }), openDocument, rendered, destroyed };
}

describe('drawing one invoice page', () => {
  beforeEach(() => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ({ fillRect: vi.fn(), translate: vi.fn(), rotate: vi.fn(), drawImage: vi.fn() }));
  });
  afterEach(() => vi.restoreAllMocks());

  const pdfUnit = (pageNo = 1) => ({ file: queueItem({ kind: 'pdf' }), page: { pageNo } });

  it.each([
    // stored rotation, composer's turn -> rotation pdf.js draws with, and the scale for 300 px
    [0, 0, 0, 300 / 600],
    [0, 90, 270, 300 / 400],
    [90, 0, 90, 300 / 400],
    [90, 90, 0, 300 / 600],
    [270, 90, 180, 300 / 600],
  ])('a page stored at %i° and turned %i° is drawn at %i°', async (rotate, turn, rotation, scale) => {
    const pdfjs = fakePdfjs({ rotate });
    const readItemBytes = vi.fn(async () => new Uint8Array([37, 80, 68, 70]));
    const { renderPage } = createPageRenderer({ readItemBytes, getPdfRenderer: pdfjs.getPdfRenderer });
    const unit = pdfUnit();
    const canvas = await renderPage(unit, { width: 300, height: 200, turn });
    expect(readItemBytes).toHaveBeenCalledWith(unit.file);
    expect(pdfjs.openDocument).toHaveBeenCalledWith(new Uint8Array([37, 80, 68, 70]), { useSystemFonts: false });
    expect([canvas.width, canvas.height]).toEqual([300, 200]);
    expect(pdfjs.rendered).toEqual([{ viewport: expect.objectContaining({ rotation, scale }), intent: 'print' }]);
  });

  it('opens each invoice once for all its pages and closes the least recently used beyond eight', async () => {
    const pdfjs = fakePdfjs();
    const { renderPage, forget } = createPageRenderer({ readItemBytes: async () => new Uint8Array(1), getPdfRenderer: pdfjs.getPdfRenderer });
    const units = Array.from({ length: 9 }, () => pdfUnit());
    await renderPage(units[0], { width: 10, height: 10, turn: 0 });
    await renderPage({ ...units[0], page: { pageNo: 2 } }, { width: 10, height: 10, turn: 0 });
    expect(pdfjs.openDocument).toHaveBeenCalledTimes(1);
    for (const unit of units.slice(1)) await renderPage(unit, { width: 10, height: 10, turn: 0 });
    await Promise.resolve();
    expect(pdfjs.destroyed).toHaveLength(1);
    forget((item) => item === units[8].file);
    await Promise.resolve();
    expect(pdfjs.destroyed).toHaveLength(8);
  });

  it('rejects with the reason when the page cannot be drawn or the bytes cannot be read', async () => {
    const broken = createPageRenderer({ readItemBytes: async () => new Uint8Array(1), getPdfRenderer: fakePdfjs({ renderError: '页面内容损坏' }).getPdfRenderer });
    await expect(broken.renderPage(pdfUnit(), { width: 10, height: 10, turn: 0 })).rejects.toThrow('页面内容损坏');
    const unreadable = createPageRenderer({ readItemBytes: async () => { throw new Error('文件读取失败'); }, getPdfRenderer: fakePdfjs().getPdfRenderer });
    await expect(unreadable.renderPage(pdfUnit(), { width: 10, height: 10, turn: 0 })).rejects.toThrow('文件读取失败');
  });

  it('draws an image over the whole canvas, its top left at the lower left when turned', async () => {
    const bitmap = { width: 120, height: 80, close: vi.fn() };
    const win = { createImageBitmap: vi.fn(async () => bitmap) };
    const { renderPage } = createPageRenderer({ readItemBytes: async () => new Uint8Array([1, 2]), getPdfRenderer: vi.fn(), win });
    const unit = { file: queueItem({ kind: 'image' }), page: { pageNo: 1 } };
    const canvas = await renderPage(unit, { width: 80, height: 120, turn: 90 });
    const ctx = canvas.getContext.mock.results.at(-1).value;
    expect(ctx.translate).toHaveBeenCalledWith(0, 120);
    expect(ctx.rotate).toHaveBeenCalledWith(-Math.PI / 2);
    expect(ctx.drawImage).toHaveBeenCalledWith(bitmap, 0, 0, 120, 80);
    expect(bitmap.close).toHaveBeenCalled();
  });
});
