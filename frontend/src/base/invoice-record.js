// The fields of an invoice's recognition record as every part of the page reads them: the number,
// the amount and its text.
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
