// Page information of queue items: how many pages each has and their sizes, for the preview.
// The backend reports them with the item's recognition; only where it could not (a file its
// worker could not read that far) does the page read the file itself, by the item's kind, which
// comes from its media type, never from its name: an OFD invoice may arrive as a PDF named "….ofd".
import { decodeImageBlob, fileBytes } from '../base/bytes.js';
import { releaseDocument } from '../base/pdf-documents.js';
import { errorText } from '../base/errors.js';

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

const QUARTER_TURNS = new Set([0, 90, 180, 270]);

/**
 * Page entries from what the backend read of the file (the `pageInfo` of its recognition: page
 * count, first page's size and turn). Every page takes the first one's size, turned as a viewer
 * shows it. Null when the information is missing or unusable.
 */
export function pagesFromInfo(name, info) {
  if (!info || typeof info !== 'object') return null;
  const { count, width, height, rotation } = info;
  const usable = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;
  if (!Number.isInteger(count) || count < 1 || !usable(width) || !usable(height) || !QUARTER_TURNS.has(rotation)) return null;
  const turned = rotation === 90 || rotation === 270;
  const size = turned ? { width: height, height: width } : { width, height };
  return Array.from({ length: count }, (_, i) => ({ fileName: name, pageNo: i + 1, ...size }));
}

/**
 * Fills an item's page entries from the backend's `info`, or else by reading the file that
 * `readFile()` gives (its bytes fetched from the backend). A PDF that cannot be opened, or a file
 * that cannot be fetched, ends "failed" without pages.
 */
export async function readItemPages(deps, item, info, readFile) {
  const known = pagesFromInfo(item.name, info);
  if (known) {
    item.pages = known;
    item.previewStatus = 'ready';
    return;
  }
  try {
    const file = await readFile();
    item.pages = item.kind === 'pdf' ? await readPdfPageInfo(deps, file) : [await readImagePageInfo(file)];
    item.previewStatus = 'ready';
  } catch (err) {
    item.previewStatus = 'failed';
    item.pages = [];
    item.previewError = errorText(err);
    console.warn(`[读取页数失败] ${item.name}`, item.previewError);
  }
}
