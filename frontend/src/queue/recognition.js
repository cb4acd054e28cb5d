// Page-side recognition of new queue items. The backend reads each file once, for its QR code (or,
// for a PDF without a readable one, the labelled fields of its text) and for its pages (count and
// size, for the preview). At most four items are in flight. The page fetches a file's bytes from
// the backend only when it must read the file itself (pages the backend could not read), at most
// once per item, and lets them go when the item is done.
import { errorText } from '../page/utils.js';
import { runLimited } from '../page/concurrency.js';
import { readItemPages } from './page-info.js';

export const PASS_LIMIT = 4;

const QR_FIELDS = ['invoiceType', 'invoiceCode', 'invoiceDate', 'invoiceNumber', 'invoiceCheckCode', 'qrRawText'];

function textField(value) {
  return value === null || value === undefined ? '' : String(value);
}

function anyRecognizing(state) {
  return state.files.some((item) => item.recognitionStatus === 'recognizing');
}

/** A reader of the item's file: its bytes are fetched from the backend on the first call only. */
export function itemFileReader(apis, item) {
  let pending = null;
  return () => {
    if (!pending) {
      pending = Promise.resolve()
        .then(() => apis.readInvoiceFile(item.backendFileId))
        .then((bytes) => new File([bytes], item.name, { type: item.mimeType }));
    }
    return pending;
  };
}

/**
 * Recognises one item in place; never fails. Rendering is left to the caller. Resolves with the
 * page information the backend read of the file (null when it has none).
 */
export async function recognizeItem({ state, apis }, item) {
  item.recognitionStatus = 'recognizing';
  item.qrRawText = '';
  item.recognitionError = '';
  state.isRecognizing = true;

  let failure = '';
  let pageInfo = null;
  try {
    const meta = (await apis.ParseInvoiceMeta(item.backendFileId)) ?? {};
    pageInfo = meta.pageInfo ?? null;
    if (meta.error) {
      failure = String(meta.error);
    } else {
      for (const field of QR_FIELDS) item[field] = textField(meta[field]);
      const amount = meta.invoiceAmount;
      // The QR text carries 0 for an amount it lacks; 0 therefore means "unknown".
      item.invoiceAmount = typeof amount === 'number' && Number.isFinite(amount) && amount !== 0 ? amount : null;
      if (meta.source === 'text') {
        // Read from the printed text, not from a QR code: the item keeps why the code failed.
        item.recognitionError = textField(meta.qrError);
        console.info(`[文本层兜底] ${item.name}`, { invoiceNumber: item.invoiceNumber, invoiceDate: item.invoiceDate, invoiceAmount: item.invoiceAmount });
      }
    }
  } catch (err) {
    failure = errorText(err);
  }

  if (failure) {
    for (const field of ['invoiceType', 'invoiceCode', 'invoiceDate', 'invoiceNumber', 'invoiceCheckCode']) item[field] = '';
    item.invoiceAmount = null;
    item.recognitionError = failure;
    console.warn(`[二维码识别失败] ${item.name}`, failure);
  }

  const known = item.invoiceDate || item.invoiceNumber || item.invoiceAmount !== null;
  item.recognitionStatus = known ? 'ready' : 'unrecognized';
  state.isRecognizing = anyRecognizing(state);
  return pageInfo;
}

/**
 * Recognition and page information of the new items, at most four at a time; resolves when every
 * item is done. `onPages(item)` runs after an item's pages are known, `onRecognized(item)` after
 * its recognition.
 */
export function runRecognitionPasses({ state, apis, deps }, items, { onPages = () => {}, onRecognized = () => {} } = {}) {
  return runLimited(PASS_LIMIT, items, async (item) => {
    const readFile = itemFileReader(apis, item);
    const pageInfo = await recognizeItem({ state, apis }, item);
    await readItemPages(deps, item, pageInfo, readFile);
    onPages(item);
    onRecognized(item);
  });
}
