// Page information of queue items: how many pages each has and their sizes, for the preview.
// An item is read by its kind, which comes from its media type, never from its name: an OFD
// invoice may arrive as a PDF named "….ofd".
import { decodeImageBlob, errorText } from '../page/utils.js';

export function fileBytes(file) {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('文件读取失败'));
    reader.readAsArrayBuffer(file);
  });
}

export function releaseDocument(doc) {
  try {
    Promise.resolve(doc.destroy()).catch(() => {});
  } catch {
    // A document that cannot be released is left to the garbage collector.
  }
}

/** Page entries of a PDF; fails only when the document cannot be opened. */
export async function readPdfPageInfo(deps, file) {
  const renderer = await deps.getPdfRenderer();
  const doc = await renderer.openDocument(await fileBytes(file));
  try {
    const entries = Array.from({ length: doc.numPages }, (_, i) => ({ fileName: file.name, pageNo: i + 1, width: 0, height: 0 }));
    await Promise.all(
      entries.map(async (entry) => {
        try {
          const page = await doc.getPage(entry.pageNo);
          const viewport = page.getViewport({ scale: 1 });
          entry.width = viewport.width;
          entry.height = viewport.height;
        } catch (err) {
          console.warn(`[读取页面尺寸失败] ${file.name} 第 ${entry.pageNo} 页`, errorText(err));
        }
      }),
    );
    return entries;
  } finally {
    releaseDocument(doc);
  }
}

/** The one page entry of an image; an undecodable image gets 0 x 0 and never fails. */
export async function readImagePageInfo(file) {
  const entry = { fileName: file.name, pageNo: 1, width: 0, height: 0 };
  try {
    const image = await decodeImageBlob(file);
    entry.width = image.naturalWidth || image.width || 0;
    entry.height = image.naturalHeight || image.height || 0;
  } catch (err) {
    console.warn(`[读取图片尺寸失败] ${file.name}`, errorText(err));
  }
  return entry;
}

/** Fills an item's page entries; a PDF that cannot be opened ends "failed" without pages. */
export async function readItemPages(deps, item) {
  try {
    item.pages = item.kind === 'pdf' ? await readPdfPageInfo(deps, item.file) : [await readImagePageInfo(item.file)];
    item.previewStatus = 'ready';
  } catch (err) {
    item.previewStatus = 'failed';
    item.pages = [];
    item.previewError = errorText(err);
    console.warn(`[读取页数失败] ${item.name}`, item.previewError);
  }
}
