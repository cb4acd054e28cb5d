// The fields of an invoice's recognition record as every part of the page reads them: number,
// amount, class and kind. The backend names kinds and types and classes them; the page keeps no
// table of its own, so a new kind or type needs no change here to be shown.
import { formatThousands } from './text.js';

/** A finite number: the only amount the page shows, sums or exports. */
export function isNumericInvoiceAmount(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

/**
 * Two decimals with thousands separators. toFixed rounds from the exact binary value, so 1.005
 * (stored just below it) gives "1.00", the same as every other decimal conversion of that number.
 */
export function formatInvoiceAmount(value) {
  return isNumericInvoiceAmount(value) ? formatThousands(value.toFixed(2)) : '';
}

export function trimmedNumber(item) {
  return String(item?.invoiceNumber ?? '').trim();
}

// The order in which the page lists the kinds the backend names in "invoiceKind"; a kind not
// listed here still shows and filters, after these.
export const KIND_ORDER = Object.freeze([
  'vat-special',
  'vat-normal',
  'digital-special',
  'digital-normal',
  'railway',
  'air',
  'toll',
  'vehicle',
  'other',
]);

// The expense categories (费用类别) the backend sorts invoices into, in the order lists show them;
// a name not listed here still shows and filters, after these.
export const CATEGORY_ORDER = Object.freeze(['交通', '住宿', '餐饮', '办公', '通讯', '其他']);

/** The record's expense category (交通, 住宿, ...), '' for an item without one. */
export function expenseCategoryOf(item) {
  return String(item?.expenseCategory ?? '').trim();
}

// Plain VAT and 数电 invoices: their class (专票/普票) says all a row needs to say.
const PLAIN_INVOICE_KIND = /^(vat|digital)-/;

const INVOICE_CLASSES = new Set(['专票', '普票']);

/** "专票" or "普票" as the backend classed the invoice; '' for an item it did not class. */
export function invoiceClassOf(item) {
  const value = String(item?.invoiceClass ?? '');
  return INVOICE_CLASSES.has(value) ? value : '';
}

export function isSpecialClass(item) {
  return invoiceClassOf(item) === '专票';
}

/** The record's kind, '' for an item without one (not recognised, or read by an older backend). */
export function invoiceKindOf(item) {
  return String(item?.invoiceKind ?? '').trim();
}

/**
 * What the queue row's type cell says: the kind's name for a ticket, a toll or anything else that
 * is not a plain VAT invoice, the class for one that is, "--" for an item without either.
 */
export function classLabel(item) {
  const kind = invoiceKindOf(item);
  const kindName = String(item?.invoiceKindName ?? '');
  if (kind && !PLAIN_INVOICE_KIND.test(kind) && kindName) return kindName;
  return invoiceClassOf(item) || '--';
}

/**
 * The amount the queue shows and sums: the total with tax (or a ticket's fare) where the backend
 * read it, else the record's invoice amount; null when neither is a number.
 */
export function itemAmount(item) {
  if (isNumericInvoiceAmount(item?.totalAmount)) return item.totalAmount;
  return isNumericInvoiceAmount(item?.invoiceAmount) ? item.invoiceAmount : null;
}

// Which amount a code states is the backend's to say: an old-style VAT invoice's QR code gives
// 金额 (before tax), which arrives as "amountExclTax"; a 数电 one's gives 价税合计, which arrives as
// "totalAmount". The page reads only these, so it needs no list of kinds of its own.

/** The amount shown is the amount before tax: no 价税合计 was read, only 金额. */
export function showsAmountBeforeTax(item) {
  return !isNumericInvoiceAmount(item?.totalAmount)
    && isNumericInvoiceAmount(item?.amountExclTax)
    && item.amountExclTax === item?.invoiceAmount;
}

/** 金额 where the document states it; null otherwise. */
export function amountBeforeTax(item) {
  return isNumericInvoiceAmount(item?.amountExclTax) ? item.amountExclTax : null;
}

/** 价税合计 (a ticket's fare) where the document states it; null otherwise. */
export function amountWithTax(item) {
  return isNumericInvoiceAmount(item?.totalAmount) ? item.totalAmount : null;
}

/**
 * What the amount cell marks: "mismatch" when the printed 金额 and 税额 do not add up to the
 * 价税合计, or when the file's QR code and its text state a field differently (shown as read, for a
 * person to check), "before-tax" when the amount shown is the QR code's amount before tax, ''
 * otherwise.
 */
export function amountMark(item) {
  if (item?.amountMismatch === true) return 'mismatch';
  if (Array.isArray(item?.mismatches) && item.mismatches.length > 0) return 'mismatch';
  return showsAmountBeforeTax(item) ? 'before-tax' : '';
}
