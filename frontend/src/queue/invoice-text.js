// The invoice fields found in the text layer of a PDF, for PDFs whose QR code cannot be read.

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
