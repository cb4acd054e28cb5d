// Page-side recognition of new queue items: the page-information pass (page count and sizes, for
// the preview) and the recognition pass (the backend reads the QR code, or for a PDF without a
// readable one the labelled fields of its text). Each pass keeps at most four items in flight.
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

/** Recognises one item in place; never fails. Rendering is left to the caller. */
export async function recognizeItem({ state, apis }, item) {
  item.recognitionStatus = 'recognizing';
  item.qrRawText = '';
  item.recognitionError = '';
  state.isRecognizing = true;

  let failure = '';
  try {
    const meta = (await apis.ParseInvoiceMeta(item.backendFileId)) ?? {};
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
}

/**
 * Both passes over the new items side by side; resolves when both are done. `onPages(item)` runs
 * after an item's pages are read, `onRecognized(item)` after its recognition.
 */
export function runRecognitionPasses({ state, apis, deps }, items, { onPages = () => {}, onRecognized = () => {} } = {}) {
  const pageInfoPass = runLimited(PASS_LIMIT, items, async (item) => {
    await readItemPages(deps, item);
    onPages(item);
  });
  const recognitionPass = runLimited(PASS_LIMIT, items, async (item) => {
    await recognizeItem({ state, apis, deps }, item);
    onRecognized(item);
  });
  return Promise.all([pageInfoPass, recognitionPass]).then(() => undefined);
}
