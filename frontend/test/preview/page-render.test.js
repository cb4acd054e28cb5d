import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OPEN_DOCUMENTS, PREVIEW_MAX_SIDE, READS_IN_FLIGHT, createPageRenderer } from '../../src/preview/page-render.js';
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
    expect(pdfjs.openDocument).toHaveBeenCalledWith(new Uint8Array([37, 80, 68, 70]), { useSystemFonts: false, disableFontFace: true });
    expect([canvas.width, canvas.height]).toEqual([300, 200]);
    expect(pdfjs.rendered).toEqual([{ viewport: expect.objectContaining({ rotation, scale }), intent: 'print' }]);
  });

  it('opens each invoice once for all its pages and closes the least recently used beyond the limit', async () => {
    const pdfjs = fakePdfjs();
    const { renderPage, forget } = createPageRenderer({ readItemBytes: async () => new Uint8Array(1), getPdfRenderer: pdfjs.getPdfRenderer });
    const units = Array.from({ length: OPEN_DOCUMENTS + 1 }, () => pdfUnit());
    await renderPage(units[0], { width: 10, height: 10, turn: 0 });
    await renderPage({ ...units[0], page: { pageNo: 2 } }, { width: 10, height: 10, turn: 0 });
    expect(pdfjs.openDocument).toHaveBeenCalledTimes(1);
    for (const unit of units.slice(1)) await renderPage(unit, { width: 10, height: 10, turn: 0 });
    await Promise.resolve();
    expect(pdfjs.destroyed).toHaveLength(1);
    forget((item) => item === units[OPEN_DOCUMENTS].file);
    await Promise.resolve();
    expect(pdfjs.destroyed).toHaveLength(OPEN_DOCUMENTS);
  });

  it('opens the PDFs of pages about to be drawn ahead, and draws them from the open documents', async () => {
    const pdfjs = fakePdfjs();
    const reads = [];
    const { renderPage, prepare } = createPageRenderer({ readItemBytes: async (item) => { reads.push(item); return new Uint8Array(1); }, getPdfRenderer: pdfjs.getPdfRenderer });
    const units = [pdfUnit(), { file: queueItem({ kind: 'image' }), page: { pageNo: 1 } }, pdfUnit()];
    prepare([...units.map((u) => u.file), undefined]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(reads).toEqual([units[0].file, units[2].file]); // images are read when drawn
    expect(pdfjs.openDocument).toHaveBeenCalledTimes(2);
    await renderPage(units[2], { width: 10, height: 10, turn: 0 });
    prepare([units[0].file]);
    expect(pdfjs.openDocument).toHaveBeenCalledTimes(2);
    expect(pdfjs.rendered).toHaveLength(1);
  });

  it('reads at most four files at once, in the order the pages were asked for', async () => {
    const pdfjs = fakePdfjs();
    const reads = [];
    const readItemBytes = vi.fn((item) => new Promise((resolve) => reads.push({ item, resolve })));
    const { renderPage } = createPageRenderer({ readItemBytes, getPdfRenderer: pdfjs.getPdfRenderer });
    const units = Array.from({ length: 7 }, () => pdfUnit());
    const drawn = units.map((unit) => renderPage(unit, { width: 10, height: 10, turn: 0 }));
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    await flush();
    expect(READS_IN_FLIGHT).toBe(4);
    expect(reads.map((r) => units.findIndex((u) => u.file === r.item))).toEqual([0, 1, 2, 3]);
    reads[2].resolve(new Uint8Array(1));
    await flush();
    expect(reads.map((r) => units.findIndex((u) => u.file === r.item))).toEqual([0, 1, 2, 3, 4]);
    for (const read of reads.slice()) read.resolve(new Uint8Array(1));
    await flush();
    for (const read of reads.slice(5)) read.resolve(new Uint8Array(1));
    await Promise.all(drawn);
    expect(readItemBytes).toHaveBeenCalledTimes(7);
  });

  it('keeps a document open while one of its pages is drawn, closing it once that is done', async () => {
    const held = [];
    const destroyed = [];
    const openDocument = vi.fn(async () => {
      const pdf = {
        getPage: async () => ({
          rotate: 0,
          getViewport: ({ scale }) => ({ scale, width: 100 * scale, height: 100 * scale }),
          render: () => {
            let finish;
            held.push(pdf);
            const promise = new Promise((resolve) => { finish = resolve; });
            pdf.finish = finish;
            return { promise, cancel: vi.fn() };
          },
          cleanup: vi.fn(),
        }),
        destroy: () => destroyed.push(pdf),
      };
      return pdf;
    });
    const { renderPage } = createPageRenderer({ readItemBytes: async () => new Uint8Array(1), getPdfRenderer: async () => ({ openDocument }) });
    const size = { width: 10, height: 10, turn: 0 };
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    // The first invoice's page is still being drawn when as many more as are kept open are drawn.
    const first = renderPage(pdfUnit(), size);
    await flush();
    const others = [];
    for (let i = 0; i < OPEN_DOCUMENTS; i += 1) others.push(renderPage(pdfUnit(), size));
    await flush();
    for (const pdf of held.slice(1)) pdf.finish();
    await Promise.all(others);
    await flush();
    // One more than the limit open: the least recently used one that is not being drawn went.
    expect(destroyed).toEqual([held[1]]);
    held[0].finish();
    await first;
    await flush();
    expect(destroyed).toEqual([held[1]]);
    // Done with, it is the least recently used and goes when the next invoice is opened.
    const next = renderPage(pdfUnit(), size);
    await flush();
    held.at(-1).finish();
    await next;
    await flush();
    expect(destroyed).toEqual([held[1], held[0]]);
  });

  it('lets the scheduler decide when each slice of a page goes on', async () => {
    let onContinue = null;
    const openDocument = async () => ({
      getPage: async () => ({
        rotate: 0,
        getViewport: ({ scale }) => ({ scale, width: 100 * scale, height: 100 * scale }),
        render() {
          const task = { cancel: vi.fn() };
          task.promise = Promise.resolve().then(() => { onContinue = task.onContinue; });
          return task;
        },
        cleanup: vi.fn(),
      }),
      destroy: vi.fn(),
    });
    const slices = { continueLater: vi.fn() };
    const { renderPage } = createPageRenderer({ readItemBytes: async () => new Uint8Array(1), getPdfRenderer: async () => ({ openDocument }), slices });
    await renderPage(pdfUnit(), { width: 10, height: 10, turn: 0 });
    const goOn = vi.fn();
    onContinue(goOn);
    expect(slices.continueLater).toHaveBeenCalledWith(goOn);
  });

  it('draws off screen where it can and shows the finished picture without copying it', async () => {
    const bitmap = { width: 30, height: 20 };
    class FakeOffscreen {
      constructor(width, height) {
        Object.assign(this, { width, height, ctx: { fillRect: vi.fn() } });
      }

      getContext() {
        return this.ctx;
      }

      transferToImageBitmap() {
        return bitmap;
      }
    }
    const view = { transferFromImageBitmap: vi.fn() };
    HTMLCanvasElement.prototype.getContext.mockImplementation((kind) => (kind === 'bitmaprenderer' ? view : null));
    const pdfjs = fakePdfjs();
    const { renderPage } = createPageRenderer({
      readItemBytes: async () => new Uint8Array(1),
      getPdfRenderer: pdfjs.getPdfRenderer,
      win: { OffscreenCanvas: FakeOffscreen },
    });
    const canvas = await renderPage(pdfUnit(), { width: 30, height: 20, turn: 0 });
    expect(canvas).toBeInstanceOf(HTMLCanvasElement);
    expect([canvas.width, canvas.height]).toEqual([30, 20]);
    expect(view.transferFromImageBitmap).toHaveBeenCalledWith(bitmap);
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

  it("asks the backend for a PDF page's first picture as a viewer shows the page, and draws it turned like the page", async () => {
    const bitmap = { width: 120, height: 80, close: vi.fn() };
    const win = { createImageBitmap: vi.fn(async () => bitmap) };
    const readItemPreview = vi.fn(async () => new Uint8Array([0xff, 0xd8]));
    const { renderPreview } = createPageRenderer({ readItemBytes: vi.fn(), readItemPreview, getPdfRenderer: vi.fn(), win });
    const unit = pdfUnit(2);

    const canvas = await renderPreview(unit, { width: 80, height: 120, turn: 90 });
    expect(readItemPreview).toHaveBeenCalledWith(unit.file, { page: 2, width: 120, height: 80 });
    expect(win.createImageBitmap.mock.calls[0][0]).toMatchObject({ type: 'image/jpeg', size: 2 });
    expect([canvas.width, canvas.height]).toEqual([80, 120]);
    const ctx = canvas.getContext.mock.results.at(-1).value;
    expect(ctx.rotate).toHaveBeenCalledWith(-Math.PI / 2);
    expect(ctx.drawImage).toHaveBeenCalledWith(bitmap, 0, 0, 120, 80);

    // A cell larger than the backend draws gets a smaller picture, stretched.
    await renderPreview(unit, { width: PREVIEW_MAX_SIDE * 2, height: PREVIEW_MAX_SIDE, turn: 0 });
    expect(readItemPreview).toHaveBeenLastCalledWith(unit.file, { page: 2, width: PREVIEW_MAX_SIDE, height: PREVIEW_MAX_SIDE / 2 });
    // Images have no first picture (they are drawn as quickly), and without the backend nothing does.
    expect(await renderPreview({ file: queueItem({ kind: 'image' }), page: { pageNo: 1 } }, { width: 8, height: 8, turn: 0 })).toBeNull();
    expect(createPageRenderer({ readItemBytes: vi.fn(), getPdfRenderer: vi.fn() }).renderPreview).toBeNull();
    readItemPreview.mockRejectedValueOnce(new Error('无法打开PDF文件'));
    await expect(renderPreview(unit, { width: 8, height: 8, turn: 0 })).rejects.toThrow('无法打开PDF文件');
  });
});
