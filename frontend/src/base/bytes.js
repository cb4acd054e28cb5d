// Bytes, files and their encodings: media types by name, base64 both ways, file contents and
// decoded images.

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

/** A file's or blob's contents as bytes. */
export function fileBytes(file) {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('文件读取失败'));
    reader.readAsArrayBuffer(file);
  });
}
