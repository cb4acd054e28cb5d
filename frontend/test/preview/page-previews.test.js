import { describe, expect, it, vi } from 'vitest';
import { PREVIEWS_PER_CALL, createPreviewReader } from '../../src/preview/page-previews.js';
import { queueItem } from '../support/preview-fixtures.js';

const base64 = (bytes) => btoa(String.fromCharCode(...bytes));

describe('first pictures from the backend', () => {
  it('asks for the pictures of one turn in one call and hands each its bytes or its reason', async () => {
    const tasks = [];
    const call = vi.fn(async (pages) => pages.map((p) => (p.id === 'bad' ? { error: '无法打开PDF文件' } : p.id === 'odd' ? {} : { image: base64([p.width, p.height]) })));
    const read = createPreviewReader(call, { schedule: (run) => tasks.push(run) });
    const items = ['a', 'bad', 'b', 'odd'].map((id) => queueItem({ kind: 'pdf', backendFileId: id }));
    const answers = items.map((item, i) => read(item, { page: 1, width: 10 + i, height: 20 + i }).then((bytes) => Array.from(bytes), (err) => err.message));
    expect(call).not.toHaveBeenCalled();
    expect(tasks).toHaveLength(1); // one call for the turn
    tasks.shift()();
    expect(await Promise.all(answers)).toEqual([[10, 20], '无法打开PDF文件', [12, 22], '预览图无效']);
    expect(call).toHaveBeenCalledTimes(1);
    expect(call.mock.calls[0][0]).toEqual([
      { id: 'a', page: 1, width: 10, height: 20 },
      { id: 'bad', page: 1, width: 11, height: 21 },
      { id: 'b', page: 1, width: 12, height: 22 },
      { id: 'odd', page: 1, width: 13, height: 23 },
    ]);
  });

  it('splits a long list at the backend limit, and a failed call fails each picture of it', async () => {
    const tasks = [];
    const call = vi.fn(async () => {
      throw new Error('预览请求无效: 需要页面列表');
    });
    const read = createPreviewReader(call, { schedule: (run) => tasks.push(run) });
    const item = queueItem({ kind: 'pdf', backendFileId: 'x' });
    const answers = Array.from({ length: PREVIEWS_PER_CALL + 1 }, () => read(item, { page: 1, width: 1, height: 1 }).catch((err) => err.message));
    await Promise.resolve();
    expect(call).toHaveBeenCalledTimes(1); // the full call goes at once
    tasks.forEach((run) => run());
    const messages = await Promise.all(answers);
    expect(call.mock.calls.map(([pages]) => pages.length)).toEqual([PREVIEWS_PER_CALL, 1]);
    expect(new Set(messages)).toEqual(new Set(['预览请求无效: 需要页面列表']));
    await expect(read(queueItem({ kind: 'pdf', backendFileId: '' }), { page: 1, width: 1, height: 1 })).rejects.toThrow('文件缓存已过期，请重新导入');
  });
});
