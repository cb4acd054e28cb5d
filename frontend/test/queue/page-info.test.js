import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pagesFromInfo, readItemPages, readPdfPageInfo } from '../../src/queue/page-info.js';
import { createQueueItem } from '../../src/queue/queue-model.js';
import { fakeRenderer, pdfItem } from '../support/pdf-renderer.js';


describe('page information', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('gives one entry per page with its size, 0 x 0 for a page that fails, and releases the document', async () => {
    const { deps, destroyed } = fakeRenderer({ pages: [[595, 842], [842, 595], [300, 200]], pageErrors: new Set([2]) });
    const entries = await readPdfPageInfo(deps, new File(['x'], '三页.pdf'));
    expect(entries).toEqual([
      { fileName: '三页.pdf', pageNo: 1, width: 595, height: 842 },
      { fileName: '三页.pdf', pageNo: 2, width: 0, height: 0 },
      { fileName: '三页.pdf', pageNo: 3, width: 300, height: 200 },
    ]);
    expect(destroyed).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith('[读取页面尺寸失败] 三页.pdf 第 2 页', 'page 2 broken');
  });

  it('marks a PDF that cannot be opened as failed without pages', async () => {
    const { deps } = fakeRenderer({ openError: 'Invalid PDF structure.' });
    const item = pdfItem('坏.pdf');
    await readItemPages(deps, item, null, async () => new File(['x'], '坏.pdf'));
    expect(item).toMatchObject({ previewStatus: 'failed', pages: [], previewError: 'Invalid PDF structure.' });
    expect(console.warn).toHaveBeenCalledWith('[读取页数失败] 坏.pdf', 'Invalid PDF structure.');
  });

  it.each([
    ['an 800 x 600 picture gets its natural size', { naturalWidth: 800, naturalHeight: 600 }, 800, 600],
    ['an undecodable image gets 0 x 0 and is still ready', null, 0, 0],
  ])('%s', async (_, decoded, width, height) => {
    // jsdom decodes no pictures: stand in for the engine's image element.
    vi.stubGlobal('Image', class {
      set src(_url) {
        setTimeout(() => (decoded ? (Object.assign(this, decoded), this.onload()) : this.onerror()), 0);
      }
    });
    URL.createObjectURL = () => 'blob:fake';
    URL.revokeObjectURL = () => {};
    const item = createQueueItem(new File(['x'], 'x.png', { type: 'image/png' }));
    await readItemPages({}, item, undefined, async () => new File(['x'], 'x.png', { type: 'image/png' }));
    vi.unstubAllGlobals();
    expect(item.previewStatus).toBe('ready');
    expect(item.pages).toEqual([{ fileName: 'x.png', pageNo: 1, width, height }]);
  });

  it('takes the backend\'s information without reading the file, and reads it only when that is unusable', async () => {
    const { deps, renderer } = fakeRenderer({ pages: [[300, 200]] });
    const readFile = vi.fn(async () => new File(['x'], 'a.pdf'));
    const item = pdfItem('a.pdf');
    await readItemPages(deps, item, { count: 2, width: 842, height: 595, rotation: 270 }, readFile);
    expect(item.pages).toEqual([
      { fileName: 'a.pdf', pageNo: 1, width: 595, height: 842 },
      { fileName: 'a.pdf', pageNo: 2, width: 595, height: 842 },
    ]);
    expect(item.previewStatus).toBe('ready');
    expect(readFile).not.toHaveBeenCalled();

    await readItemPages(deps, item, { count: 1, width: 0, height: 595, rotation: 0 }, readFile);
    expect(readFile).toHaveBeenCalledTimes(1);
    expect(renderer.openDocument).toHaveBeenCalledTimes(1);
    expect(item.pages).toEqual([{ fileName: 'a.pdf', pageNo: 1, width: 300, height: 200 }]);
  });

  it('a file that cannot be fetched fails the preview with the fetch\'s message', async () => {
    const { deps, renderer } = fakeRenderer({ pages: [[300, 200]] });
    const item = pdfItem('a.pdf');
    await readItemPages(deps, item, null, async () => {
      throw new Error('读取发票文件失败');
    });
    expect(item).toMatchObject({ previewStatus: 'failed', pages: [], previewError: '读取发票文件失败' });
    expect(renderer.openDocument).not.toHaveBeenCalled();
  });

  it.each([
    ['upright', { count: 1, width: 595, height: 842, rotation: 0 }, [[595, 842]]],
    ['a half turn keeps the sides', { count: 2, width: 595, height: 842, rotation: 180 }, [[595, 842], [595, 842]]],
    ['a quarter turn swaps them', { count: 1, width: 595.3, height: 841.9, rotation: 90 }, [[841.9, 595.3]]],
    ['no information', null, null],
    ['no pages', { count: 0, width: 595, height: 842, rotation: 0 }, null],
    ['a fractional count', { count: 1.5, width: 595, height: 842, rotation: 0 }, null],
    ['a zero side', { count: 1, width: 595, height: 0, rotation: 0 }, null],
    ['an infinite side', { count: 1, width: Infinity, height: 842, rotation: 0 }, null],
    ['a side given as text', { count: 1, width: '595', height: 842, rotation: 0 }, null],
    ['a turn that is not a quarter', { count: 1, width: 595, height: 842, rotation: 45 }, null],
    ['a missing turn', { count: 1, width: 595, height: 842 }, null],
  ])('backend page information, %s', (_, info, sizes) => {
    const entries = pagesFromInfo('a.pdf', info);
    expect(entries && entries.map((e) => [e.width, e.height])).toEqual(sizes);
    if (entries) expect(entries.map((e) => [e.fileName, e.pageNo])).toEqual(sizes.map((_s, i) => ['a.pdf', i + 1]));
  });
});
