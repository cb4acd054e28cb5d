// Text helpers of every part of the page: markup escaping and number text.

/** The value as text, safe to put into markup. The ampersand goes first so entities are not doubled. */
const HTML_SPECIAL = /[&<>"']/;

export function escapeHtml(value) {
  const text = String(value);
  // Most texts (numbers, dates, file names) need nothing; a table of a thousand rows asks often.
  if (!HTML_SPECIAL.test(text)) return text;
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/**
 * Puts "," between groups of three digits of the integer piece. A comma goes only where a digit
 * stands before it and nothing but a multiple of three digits follows up to the first ".".
 */
export function formatThousands(value) {
  const pieces = String(value).split('.');
  pieces[0] = pieces[0].replace(/(?<=\d)(?=(?:\d{3})+$)/g, ',');
  return pieces.join('.');
}

/** Rounds to one decimal, halves upwards (1.05 -> 1.1). */
export function roundToTenth(x) {
  return Math.round(x * 10) / 10;
}
