// Invoice type codes from the QR text: display names and the 专票/普票 class.

const TYPE_NAMES = new Map([
  ['01', '增值税专用发票'],
  ['04', '增值税普通发票'],
  ['10', '增值税电子普通发票'],
  ['11', '增值税普通发票(卷式)'],
  ['14', '增值税电子专用发票'],
  ['31', '电子发票(增值税专用发票)'],
  ['32', '电子发票(普通发票)'],
  ['41', '通行费电子普通发票(卷式)'],
]);

// "14" is a normal invoice for the totals even though its name says 专用.
const SPECIAL_TYPES = new Set(['01', '03', '08', '31']);

/** Display name of a type code; the code itself when it has no name; empty for no code. */
export function invoiceTypeName(code) {
  if (code === null || code === undefined || code === '') return '';
  const text = String(code);
  return TYPE_NAMES.get(text) ?? text;
}

export function isSpecialInvoiceType(code) {
  return SPECIAL_TYPES.has(String(code ?? '').trim());
}

export function invoiceTypeLabel(code) {
  return isSpecialInvoiceType(code) ? '专票' : '普票';
}
