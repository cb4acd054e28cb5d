// Small helpers shared by every service of the page.

/** The message of an error object; any other value as text (null gives "null"). */
export function errorText(value) {
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === 'object' && typeof value.message === 'string') {
    return value.message;
  }
  return String(value);
}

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

const MIME_BY_SUFFIX = [
  ['.pdf', 'application/pdf'],
  ['.png', 'image/png'],
  ['.jpg', 'image/jpeg'],
  ['.jpeg', 'image/jpeg'],
];

/** Media type from the file name's extension, in any letter case. */
export function mimeFromName(name) {
  const lower = String(name ?? '').toLowerCase();
  for (const [suffix, mime] of MIME_BY_SUFFIX) {
    if (lower.endsWith(suffix)) return mime;
  }
  return 'application/octet-stream';
}

/** Standard base64 into bytes; an absent text gives no bytes. */
export function base64ToBytes(text) {
  const binary = atob(text ?? '');
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Pending base64 text of a file or blob (the data URL without its header). */
export function blobToBase64(file) {
  return new Promise((resolve, reject) => {
    const fail = () => reject(new Error('文件内容编码失败'));
    let reader;
    try {
      reader = new FileReader();
      reader.onload = () => {
        const result = String(reader.result ?? '');
        const comma = result.indexOf(',');
        resolve(comma < 0 ? result : result.slice(comma + 1));
      };
      reader.onerror = fail;
      reader.onabort = fail;
      reader.readAsDataURL(file);
    } catch {
      fail();
    }
  });
}

/** Pending base64 text of raw bytes, wrapped as a blob of the given media type. */
export function bytesToBase64(bytes, mediaType) {
  return blobToBase64(new Blob([bytes], { type: mediaType }));
}

/** Pending decoded image; the temporary object address is always released. */
export function decodeImageBlob(file) {
  return new Promise((resolve, reject) => {
    let url = '';
    try {
      url = URL.createObjectURL(file);
    } catch {
      reject(new Error('图片解码失败'));
      return;
    }
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('图片解码失败'));
    };
    image.src = url;
  });
}
