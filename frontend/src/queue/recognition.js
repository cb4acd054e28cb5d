// Page-side recognition of new queue items. The backend reads each file once, for its QR code (or,
// for a PDF without a readable one, the labelled fields of its text) and for its pages (count and
// size, for the preview), a slice of the batch per call. The page fetches a file's bytes from
// the backend only when it must read the file itself (pages the backend could not read), at most
// once per item, and lets them go when the item is done.
import { errorText } from '../base/errors.js';
import { runLimited } from '../base/concurrency.js';
import { readItemPages } from './page-info.js';
import { mismatchesOf, signatureCheckOf } from '../base/signature.js';

export const PASS_LIMIT = 4;

const QR_FIELDS = ['invoiceType', 'invoiceCode', 'invoiceDate', 'invoiceNumber', 'invoiceCheckCode', 'qrRawText'];
// What the backend makes of the type: kind, names, class and expense category; for tickets, the
// trip; for tolls, the vehicle and the days of travel.
const NAMED_FIELDS = ['invoiceKind', 'invoiceKindName', 'invoiceTypeName', 'invoiceClass', 'expenseCategory', 'passenger', 'tripNumber',
  'travelDate', 'departure', 'arrival', 'plate', 'vehicleType', 'travelEndDate'];
// The parties and the first item, where the backend read them from the printed invoice.
const PRINTED_FIELDS = ['sellerName', 'sellerTaxId', 'buyerName', 'buyerTaxId', 'itemName', 'issuer', 'remark'];
// Present only where the backend read them from the invoice.
const AMOUNT_FIELDS = ['amountExclTax', 'taxAmount', 'totalAmount'];
const RECORD_FIELDS = ['invoiceType', 'invoiceCode', 'invoiceDate', 'invoiceNumber', 'invoiceCheckCode', ...NAMED_FIELDS, ...PRINTED_FIELDS];

function textField(value) {
  return value === null || value === undefined ? '' : String(value);
}

function numberField(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function anyRecognizing(state) {
  return state.queueItems.some((item) => item.recognitionStatus === 'recognizing');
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

function startRecognition(state, item) {
  item.recognitionStatus = 'recognizing';
  item.qrRawText = '';
  item.recognitionError = '';
  state.isRecognizing = true;
}

/**
 * Takes the backend's record of an item (or why there is none) into the item, and gives the page
 * information the backend read of the file (null when it has none).
 */
function finishRecognition(state, item, meta, callFailure = '') {
  let failure = callFailure;
  const record = meta && typeof meta === 'object' ? meta : {};
  const pageInfo = record.pageInfo ?? null;
  // What the file's signatures prove holds also when its fields could not be read.
  item.signature = callFailure ? null : signatureCheckOf(record.signature);
  item.signatures = callFailure || !Array.isArray(record.signatures) ? [] : record.signatures.map(signatureCheckOf).filter(Boolean);
  item.mismatches = [];
  if (!failure && record.error) {
    failure = String(record.error);
  } else if (!failure) {
    for (const field of QR_FIELDS) item[field] = textField(record[field]);
    for (const field of NAMED_FIELDS) item[field] = textField(record[field]);
    for (const field of PRINTED_FIELDS) item[field] = textField(record[field]);
    for (const field of AMOUNT_FIELDS) item[field] = numberField(record[field]);
    item.itemCount = Number.isInteger(record.itemCount) && record.itemCount > 0 ? record.itemCount : 0;
    item.refund = record.refund === true;
    // Flagged by the backend when 金额 + 税额 is not 价税合计; kept as printed, for a person to check.
    item.amountMismatch = record.amountMismatch === true;
    // Where the QR code and the printed text (or the data) disagree; the record keeps the code's value.
    item.mismatches = mismatchesOf(record.mismatches);
    const amount = record.invoiceAmount;
    // The QR text carries 0 for an amount it lacks; 0 therefore means "unknown".
    item.invoiceAmount = typeof amount === 'number' && Number.isFinite(amount) && amount !== 0 ? amount : null;
    if (record.source === 'text') {
      // Read from the printed text, not from a QR code: the item keeps why the code failed.
      item.recognitionError = textField(record.qrError);
      console.info(`[文本层兜底] ${item.name}`, { invoiceNumber: item.invoiceNumber, invoiceDate: item.invoiceDate, invoiceAmount: item.invoiceAmount });
    }
  }

  if (failure) {
    for (const field of RECORD_FIELDS) item[field] = '';
    for (const field of ['invoiceAmount', ...AMOUNT_FIELDS]) item[field] = null;
    item.refund = false;
    item.itemCount = 0;
    item.amountMismatch = false;
    item.recognitionError = failure;
    console.warn(`[二维码识别失败] ${item.name}`, failure);
  }

  const known = item.invoiceDate || item.invoiceNumber || item.invoiceAmount !== null || item.totalAmount !== null;
  item.recognitionStatus = known ? 'ready' : 'unrecognized';
  return pageInfo;
}

/**
 * Recognises one item in place; never fails. Rendering is left to the caller. Resolves with the
 * page information the backend read of the file (null when it has none).
 */
export async function recognizeItem({ state, apis }, item) {
  startRecognition(state, item);
  let meta = null;
  let failure = '';
  try {
    meta = (await apis.ParseInvoiceMeta(item.backendFileId)) ?? {};
  } catch (err) {
    failure = errorText(err);
  }
  const pageInfo = finishRecognition(state, item, meta, failure);
  state.isRecognizing = anyRecognizing(state);
  return pageInfo;
}

// A batch is sent to the backend in slices: one call per slice instead of one per invoice, which
// for a quarter's invoices would cost the page more than the backend's reading itself. The first
// slice is small so that the first rows fill in at once; two slices are in flight so that the
// backend has the next one at hand while the page takes in the last.
export const FIRST_SLICE = 4;
export const SLICE = 16;
export const SLICES_IN_FLIGHT = 2;

export function slicesOf(items) {
  const slices = [];
  let start = 0;
  while (start < items.length) {
    const size = slices.length === 0 ? FIRST_SLICE : SLICE;
    slices.push(items.slice(start, start + size));
    start += size;
  }
  return slices;
}

/**
 * Recognition and page information of the new items, a slice at a time; resolves when every
 * item is done. `onPages(item)` runs after an item's pages are known, `onRecognized(item)` after
 * its recognition. Pages the backend could not read are read here, at most four files at a time.
 */
export function runRecognitionPasses({ state, apis, deps }, items, { onPages = () => {}, onRecognized = () => {} } = {}) {
  for (const item of items) startRecognition(state, item);
  return runLimited(SLICES_IN_FLIGHT, slicesOf(items), async (slice) => {
    let metas = [];
    let failure = '';
    try {
      metas = await apis.ParseInvoiceMetas(slice.map((item) => item.backendFileId));
      if (!Array.isArray(metas) || metas.length !== slice.length) failure = '识别结果无效，请重新导入';
    } catch (err) {
      failure = errorText(err);
    }
    const infos = slice.map((item, index) => finishRecognition(state, item, failure ? null : metas[index], failure));
    state.isRecognizing = anyRecognizing(state);
    await runLimited(PASS_LIMIT, slice, async (item, index) => {
      await readItemPages(deps, item, infos[index], itemFileReader(apis, item));
      onPages(item);
      onRecognized(item);
    });
  });
}
