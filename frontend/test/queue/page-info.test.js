import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readItemPages, readPdfPageInfo } from '../../src/queue/page-info.js';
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
    await readItemPages(deps, item);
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
    await readItemPages({}, item);
    vi.unstubAllGlobals();
    expect(item.previewStatus).toBe('ready');
    expect(item.pages).toEqual([{ fileName: 'x.png', pageNo: 1, width, height }]);
  });
});

