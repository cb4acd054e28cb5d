// The queue item record and the facts derived from it: kind, duplicates, status text.
import { itemAmount, trimmedNumber } from '../base/invoice-record.js';

// The media types the queue takes: PDFs and the two image kinds. An OFD invoice reaches the page
// as a PDF (or as its images) under its own name, so the name's suffix says nothing.
const QUEUEABLE_TYPES = new Map([
  ['application/pdf', 'pdf'],
  ['image/png', 'image'],
  ['image/jpeg', 'image'],
]);

function randomId() {
  const cryptoApi = globalThis.crypto;
  if (typeof cryptoApi?.randomUUID === 'function') return cryptoApi.randomUUID();
  const bytes = cryptoApi.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** 'pdf' or 'image' for a media type the queue takes, '' for any other. */
export function queueKindOf(mediaType) {
  return QUEUEABLE_TYPES.get(String(mediaType ?? '').toLowerCase()) ?? '';
}

/**
 * A new queue item for a loaded file, described by its name and media type (`{ name, type }`, as
 * a File has them), and the backend's id of it. The bytes stay in the backend under that id.
 */
export function createQueueItem(source, backendFileId = '') {
  const name = source.name;
  return {
    localFileId: randomId(),
    backendFileId: backendFileId || '',
    name,
    // The same invoice's other formats in its archive, shown beside the name ("另有 OFD、XML").
    otherFormats: Array.isArray(source.otherFormats) ? source.otherFormats : [],
    mimeType: String(source.type ?? ''),
    kind: queueKindOf(source.type) || 'image',
    previewStatus: 'pending',
    pages: [],
    invoiceType: '',
    invoiceCode: '',
    invoiceDate: '',
    invoiceNumber: '',
    invoiceAmount: null,
    invoiceCheckCode: '',
    // Named by the backend: kind, type name and class (none until it has read the file).
    invoiceKind: '',
    invoiceKindName: '',
    invoiceTypeName: '',
    invoiceClass: '',
    amountExclTax: null,
    taxAmount: null,
    totalAmount: null,
    amountMismatch: false,
    // The backend's verdict on the file's signatures (null: not checked, as for an image), each
    // signature when there are several, and the fields its sources state differently.
    signature: null,
    signatures: [],
    mismatches: [],
    sellerName: '',
    sellerTaxId: '',
    buyerName: '',
    buyerTaxId: '',
    itemName: '',
    itemCount: 0,
    issuer: '',
    remark: '',
    passenger: '',
    tripNumber: '',
    travelDate: '',
    departure: '',
    arrival: '',
    refund: false,
    qrRawText: '',
    previewError: '',
    recognitionError: '',
    recognitionStatus: 'pending',
  };
}

export function isRecognitionDone(item) {
  return item.recognitionStatus !== 'pending' && item.recognitionStatus !== 'recognizing';
}

/** Missing any of date, number and amount. */
export function isIncomplete(item) {
  return !item.invoiceDate || !item.invoiceNumber || itemAmount(item) === null;
}

/** Invoice numbers (trimmed) that occur on more than one item of the list. */
export function duplicateNumbers(items) {
  const seen = new Set();
  const duplicates = new Set();
  for (const item of items) {
    const number = trimmedNumber(item);
    if (!number) continue;
    if (seen.has(number)) duplicates.add(number);
    else seen.add(number);
  }
  return duplicates;
}

export function isDuplicate(item, duplicates) {
  const number = trimmedNumber(item);
  return number !== '' && duplicates.has(number);
}

/** The row's status; an item still being read says so even when its number is already doubled. */
export function statusText(item, duplicates) {
  if (!isRecognitionDone(item)) return '处理中';
  if (isDuplicate(item, duplicates)) return '重复';
  if (item.recognitionStatus === 'unrecognized') return '未识别';
  if (item.previewStatus === 'failed') return '预览失败';
  return '正常';
}
