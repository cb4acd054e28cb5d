import { describe, expect, it, vi } from 'vitest';
import { base64ToBytes, blobToBase64, bytesToBase64, decodeImageBlob, mimeFromName } from '../../src/base/bytes.js';

describe('mimeFromName', () => {
  it.each([
    ['test.pdf', 'application/pdf'],
    ['test.png', 'image/png'],
    ['test.jpg', 'image/jpeg'],
    ['TEST.JPEG', 'image/jpeg'],
    ['发票.PDF', 'application/pdf'],
    ['invoice.ofd', 'application/octet-stream'],
    ['pdf', 'application/octet-stream'],
    [undefined, 'application/octet-stream'],
  ])('%j -> %j', (input, expected) => {
    expect(mimeFromName(input)).toBe(expected);
  });
});

describe('base64ToBytes', () => {
  it('decodes standard base64', () => {
    const bytes = base64ToBytes('SGVsbG8=');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(bytes.length).toBe(5);
    expect(bytes[0]).toBe(72);
  });

  it.each([[undefined], [null], ['']])('gives no bytes for %j', (input) => {
    expect(base64ToBytes(input).length).toBe(0);
  });

  it('keeps bytes above 127 intact', () => {
    expect(Array.from(base64ToBytes('/wCA'))).toEqual([255, 0, 128]);
  });
});

describe('blobToBase64 and bytesToBase64', () => {
  it('reads a blob as base64 without the data-URL header', async () => {
    await expect(blobToBase64(new Blob(['Hello'], { type: 'text/plain' }))).resolves.toBe('SGVsbG8=');
  });

  it('round-trips bytes', async () => {
    const bytes = new Uint8Array([0, 1, 2, 250, 255]);
    const text = await bytesToBase64(bytes, 'application/octet-stream');
    expect(Array.from(base64ToBytes(text))).toEqual(Array.from(bytes));
  });

  it('reports a read failure as 文件内容编码失败', async () => {
    await expect(blobToBase64('not a blob')).rejects.toThrow('文件内容编码失败');
  });
});

describe('decodeImageBlob', () => {
  it('releases the object address on failure and on success', async () => {
    const created = vi.fn(() => 'blob:test');
    const revoked = vi.fn();
    const original = { create: URL.createObjectURL, revoke: URL.revokeObjectURL };
    URL.createObjectURL = created;
    URL.revokeObjectURL = revoked;
    const OriginalImage = globalThis.Image;
    let outcome = 'error';
    globalThis.Image = class {
      set src(_value) {
        setTimeout(() => (outcome === 'load' ? this.onload() : this.onerror()), 0);
      }
    };
    try {
      await expect(decodeImageBlob(new Blob(['x']))).rejects.toThrow('图片解码失败');
      expect(revoked).toHaveBeenCalledWith('blob:test');
      outcome = 'load';
      await expect(decodeImageBlob(new Blob(['x']))).resolves.toBeInstanceOf(globalThis.Image);
      expect(revoked).toHaveBeenCalledTimes(2);
    } finally {
      URL.createObjectURL = original.create;
      URL.revokeObjectURL = original.revoke;
      globalThis.Image = OriginalImage;
    }
  });
});
