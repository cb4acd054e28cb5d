// Page-side recognition of new queue items: the page-information pass (page count and sizes, for
// the preview) and the recognition pass (the backend reads the QR code; for a PDF whose QR code
// fails the text layer is searched instead). Each pass keeps at most four items in flight.
import { decodeImageBlob, errorText } from '../page/utils.js';

export const PASS_LIMIT = 4;

/**
 * Runs `worker` over the list with at most `limit` calls pending: each runner claims the next
 * unclaimed element in list order until none is left. Resolves when every runner has stopped.
 */
export async function runLimited(limit, list, worker) {
  let next = 0;
  const runner = async () => {
    while (next < list.length) {
      const index = next;
      next += 1;
      await worker(list[index], index);
    }
  };
  const count = Math.min(limit, list.length);
  await Promise.all(Array.from({ length: count }, runner));
}

// Any white space, Unicode spaces included (the ideographic and the no-break space among them);
// JavaScript's \s covers them, while \d stays ASCII.
const NUMBER_PATTERN = /(?<!\d)\d{20}(?!\d)/g;
const DATE_PATTERN = /(\d{4})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日/g;
const AMOUNT_PATTERN = /（小写）[^\d]*?([\d,]+\.\d{2})/;

function single(values) {
  const distinct = new Set(values);
  return distinct.size === 1 ? [...distinct][0] : '';
}

/**
 * The invoice number, date and amount found in a PDF's text. A field found twice with different
 * values stays empty: guessing between two numbers would print the wrong invoice data.
 */
export function parseInvoiceText(text) {
  const source = String(text ?? '');
  const numbers = Array.from(source.matchAll(NUMBER_PATTERN), (match) => match[0]);

  const dates = [];
  for (const [, year, month, day] of source.matchAll(DATE_PATTERN)) {
    const m = Number(month);
    const d = Number(day);
    if (m < 1 || m > 12 || d < 1 || d > 31) continue;
    dates.push(`${year}-${month.padStart(2, '0')}-${day.padStart(2, '0')}`);
  }

  let invoiceAmount = null;
  const amount = AMOUNT_PATTERN.exec(source);
  if (amount) {
    const value = Number(amount[1].replace(/,/g, ''));
    if (Number.isFinite(value)) invoiceAmount = value;
  }

  return { invoiceNumber: single(numbers), invoiceDate: single(dates), invoiceAmount };
}

function fileBytes(file) {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('文件读取失败'));
    reader.readAsArrayBuffer(file);
  });
}

function releaseDocument(doc) {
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

/** The text of every page, one after another, searched for the invoice fields. */
export async function readPdfTextFallback(deps, file) {
  const renderer = await deps.getPdfRenderer();
  const doc = await renderer.openDocument(await fileBytes(file));
  try {
    let text = '';
    for (let pageNo = 1; pageNo <= doc.numPages; pageNo += 1) {
      const page = await doc.getPage(pageNo);
      const content = await page.getTextContent();
      text += content.items.map((item) => item.str ?? '').join('\n');
    }
    return parseInvoiceText(text);
  } finally {
    releaseDocument(doc);
  }
}

const QR_FIELDS = ['invoiceType', 'invoiceCode', 'invoiceDate', 'invoiceNumber', 'invoiceCheckCode', 'qrRawText'];

function textField(value) {
  return value === null || value === undefined ? '' : String(value);
}

function anyRecognizing(state) {
  return state.files.some((item) => item.recognitionStatus === 'recognizing');
}

/** Recognises one item in place; never fails. Rendering is left to the caller. */
export async function recognizeItem(ctx, item) {
  const { state, apis, deps } = ctx;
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
    }
  } catch (err) {
    failure = errorText(err);
  }

  if (failure) {
    for (const field of ['invoiceType', 'invoiceCode', 'invoiceDate', 'invoiceNumber', 'invoiceCheckCode']) item[field] = '';
    item.invoiceAmount = null;
    item.recognitionError = failure;
    console.warn(`[二维码识别失败] ${item.name}`, failure);
    if (item.ext === 'pdf') {
      try {
        const found = await readPdfTextFallback(deps, item.file);
        item.invoiceNumber = found.invoiceNumber;
        item.invoiceDate = found.invoiceDate;
        item.invoiceAmount = found.invoiceAmount;
        if (found.invoiceNumber || found.invoiceDate || found.invoiceAmount !== null) {
          console.info(`[文本层兜底] ${item.name}`, found);
        }
      } catch (err) {
        console.warn(`[文本层兜底失败] ${item.name}`, errorText(err));
      }
    }
  }

  const known = item.invoiceDate || item.invoiceNumber || item.invoiceAmount !== null;
  item.recognitionStatus = known ? 'ready' : 'unrecognized';
  state.isRecognizing = anyRecognizing(state);
}

/** Fills an item's page entries; a PDF that cannot be opened ends "failed" without pages. */
export async function readItemPages(ctx, item) {
  try {
    item.pages = item.ext === 'pdf' ? await readPdfPageInfo(ctx.deps, item.file) : [await readImagePageInfo(item.file)];
    item.previewStatus = 'ready';
  } catch (err) {
    item.previewStatus = 'failed';
    item.pages = [];
    item.previewError = errorText(err);
    console.warn(`[读取页数失败] ${item.name}`, item.previewError);
  }
}

/** Both passes over the new items side by side; resolves when both are done. */
export function runRecognitionPasses(ctx, items) {
  const queue = () => ctx.services.queue;
  const pageInfoPass = runLimited(PASS_LIMIT, items, async (item) => {
    await readItemPages(ctx, item);
    queue().scheduleQueueRender();
  });
  const recognitionPass = runLimited(PASS_LIMIT, items, async (item) => {
    await recognizeItem(ctx, item);
    queue().renderUploadState();
    queue().scheduleQueueRender();
  });
  return Promise.all([pageInfoPass, recognitionPass]).then(() => undefined);
}
