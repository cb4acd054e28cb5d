import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, press, startQueuePage } from '../support/queue-page.js';

// One page per file: every started page listens for keys on the shared window, and an unlocked
// page left over from another test would answer the shortcut.

const OFFER = { hasUpdate: true, latestVersion: '26.11.020915', downloadUrl: 'https://dl.example/xh-invoice-printer.zip', sha256: 'ab'.repeat(32) };

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the update lock', () => {
  it('holds from the start until a failure: the wish entry, Escape and Ctrl+P then do nothing', async () => {
    const { ctx, bridge } = startQueuePage({ operations: { CheckAppUpdate: () => OFFER, StartAppUpdate: () => null } });
    await flush();
    const print = (ctx.services.outputs.print = vi.fn());
    // A wish dialog opened before the update stays as it is while the update runs.
    ctx.elements.dropdownWishButton.click();
    ctx.elements.updateNowButton.click();
    await flush();

    const escape = press({ key: 'Escape' });
    expect(ctx.elements.wishModal.hidden).toBe(false);
    expect(escape.defaultPrevented).toBe(false);
    ctx.services.wish.closeWishModal();
    ctx.elements.dropdownWishButton.click();
    expect(ctx.elements.wishModal.hidden).toBe(true);
    const ctrlP = press({ key: 'p', ctrlKey: true });
    expect(print).not.toHaveBeenCalled();
    expect(ctrlP.defaultPrevented).toBe(false);

    bridge.emit('app:update:failed', { message: '下载失败: 服务返回状态码 404' });
    ctx.elements.dropdownWishButton.click();
    expect(ctx.elements.wishModal.hidden).toBe(false);
    press({ key: 'Escape' });
    expect(ctx.elements.wishModal.hidden).toBe(true);
    press({ key: 'p', ctrlKey: true });
    expect(print).toHaveBeenCalledTimes(1);
  });
});
