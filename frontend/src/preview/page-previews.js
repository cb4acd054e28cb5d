// First pictures of invoice pages, drawn by the backend (`RenderPagePreviews`, in its worker
// processes) while pdf.js is still reading the documents. The pictures asked for in one go (the
// cells of a view, asked for in one loop) go out as one call, which the backend draws side by side.

import { base64ToBytes } from '../base/bytes.js';

// The most pages one call may carry (the backend refuses longer lists).
export const PREVIEWS_PER_CALL = 64;

/**
 * `readItemPreview(item, { page, width, height })` resolves to the JPEG bytes of the item's page
 * drawn at width × height pixels, or rejects with the backend's reason. `renderPagePreviews(pages)`
 * is the bound call.
 */
export function createPreviewReader(renderPagePreviews, { schedule = queueMicrotask } = {}) {
  let waiting = [];

  function send() {
    const batch = waiting;
    waiting = [];
    if (batch.length === 0) return;
    Promise.resolve()
      .then(() => renderPagePreviews(batch.map(({ request }) => request)))
      .then(
        (answers) =>
          batch.forEach(({ resolve, reject }, index) => {
            const answer = Array.isArray(answers) ? answers[index] : null;
            if (typeof answer?.image !== 'string') {
              reject(new Error(typeof answer?.error === 'string' ? answer.error : '预览图无效'));
              return;
            }
            try {
              resolve(base64ToBytes(answer.image));
            } catch {
              reject(new Error('预览图无效'));
            }
          }),
        (err) => batch.forEach(({ reject }) => reject(err)),
      );
  }

  return function readItemPreview(item, { page, width, height }) {
    return new Promise((resolve, reject) => {
      if (!item?.backendFileId) {
        reject(new Error('文件缓存已过期，请重新导入'));
        return;
      }
      if (waiting.length === 0) schedule(send);
      waiting.push({ request: { id: item.backendFileId, page, width, height }, resolve, reject });
      if (waiting.length >= PREVIEWS_PER_CALL) send();
    });
  };
}
