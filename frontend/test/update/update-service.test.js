import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createUpdaterService, createUpdaterState } from '../../src/update/update-service.js';
import { deferred, flush, press, startQueuePage } from '../support/queue-page.js';

const OFFER = {
  hasUpdate: true,
  latestVersion: '26.11.020915',
  forceUpdate: false,
  changelog: '修复打印偏移\n<b>支持</b>四张排版',
  downloadUrl: 'https://dl.example/xh-invoice-printer.zip',
  sha256: 'ab'.repeat(32),
  publishedAt: '2026-11-02',
  message: '建议更新到新版本',
};

/** Starts the page with a check answer (a value, or a function that may throw) and optional StartAppUpdate. */
async function startWithOffer(offer, operations = {}) {
  const page = startQueuePage({ operations: { CheckAppUpdate: typeof offer === 'function' ? offer : () => offer, ...operations } });
  await flush();
  return page;
}

function dialog(elements) {
  return {
    shown: !elements.updateModal.hidden,
    title: elements.updateTitle.textContent,
    version: elements.updateVersion.textContent,
    message: elements.updateMessage.textContent,
    changelog: elements.updateChangelog.textContent,
    laterShown: !elements.updateLaterButton.hidden,
    progressShown: !elements.updateProgressWrap.hidden,
  };
}

function progress(elements) {
  return [elements.updateProgressText.textContent, elements.updateProgressBarInner.style.width];
}

function buttonsDisabled(elements) {
  return [elements.updateNowButton.disabled, elements.updateLaterButton.disabled];
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the update check at start-up', () => {
  it.each([
    [
      'a full offer',
      OFFER,
      { title: '发现新版本', version: '26.11.020915', message: '建议更新到新版本', changelog: '修复打印偏移\n<b>支持</b>四张排版', laterShown: true },
    ],
    [
      'an offer with empty texts',
      { hasUpdate: true, latestVersion: '', message: '', changelog: '', downloadUrl: 'https://dl.example/a.zip' },
      { title: '发现新版本', version: '--', message: '发现新版本，建议立即更新', changelog: '暂无更新说明', laterShown: true },
    ],
    [
      'an offer without those keys',
      { hasUpdate: true },
      { title: '发现新版本', version: '--', message: '发现新版本，建议立即更新', changelog: '暂无更新说明', laterShown: true },
    ],
    [
      'a forced offer',
      { ...OFFER, forceUpdate: true },
      { title: '发现新版本（必须更新）', version: '26.11.020915', message: '建议更新到新版本', laterShown: false },
    ],
  ])('shows %s with its texts and fallbacks', async (_name, offer, expected) => {
    const { ctx } = await startWithOffer(offer);
    expect(dialog(ctx.elements)).toMatchObject({ shown: true, progressShown: false, ...expected });
    expect(ctx.elements.updateChangelog.querySelector('b')).toBeNull();
    expect(buttonsDisabled(ctx.elements)).toEqual([false, false]);
    expect(ctx.state.updater).toMatchObject({
      forceUpdate: Boolean(offer.forceUpdate),
      latestVersion: offer.latestVersion ?? '',
      downloadUrl: offer.downloadUrl ?? '',
      message: offer.message || '发现新版本，建议立即更新',
      updating: false,
      percentage: 0,
    });
  });

  it.each([
    ['no update', { ...OFFER, hasUpdate: false }],
    ['an empty answer', null],
    ['a hasUpdate that is only truthy', { ...OFFER, hasUpdate: 'true' }],
  ])('does nothing for %s', async (_name, answer) => {
    const { ctx } = await startWithOffer(answer);
    expect(ctx.elements.updateModal.hidden).toBe(true);
    expect(ctx.state.updater).toEqual(createUpdaterState());
  });

  it('keeps a failed check to a console warning', async () => {
    const { ctx } = await startWithOffer(() => {
      throw new Error('网络请求失败: Could not resolve host');
    });
    expect(console.warn).toHaveBeenCalledWith('检查更新失败', expect.objectContaining({ message: '网络请求失败: Could not resolve host' }));
    expect(ctx.elements.updateModal.hidden).toBe(true);
    expect(document.querySelectorAll('.global-notice')).toHaveLength(0);
  });

  it('warns with the wrapper message when the host lacks the operation', async () => {
    const { ctx, bridge } = await startWithOffer(OFFER);
    bridge.hasOperation = (name) => name !== 'CheckAppUpdate';
    await ctx.services.updater.bootstrapUpdateCheck();
    expect(console.warn).toHaveBeenLastCalledWith('检查更新失败', expect.objectContaining({ message: '检查更新接口未就绪，请重启应用' }));
  });
});

describe('closing the offer', () => {
  it('"稍后再说" hides an offer that is not forced', async () => {
    const { ctx } = await startWithOffer(OFFER);
    ctx.elements.updateLaterButton.click();
    expect(ctx.elements.updateModal.hidden).toBe(true);
  });

  it.each([
    ['not forced', false],
    ['forced', true],
  ])('an offer (%s) ignores Escape and clicks on the overlay', async (_name, forceUpdate) => {
    const { ctx } = await startWithOffer({ ...OFFER, forceUpdate });
    press({ key: 'Escape' });
    ctx.elements.updateModal.click();
    expect(ctx.elements.updateModal.hidden).toBe(false);
  });

  it('a forced offer cannot be closed, not even through the service', async () => {
    const { ctx } = await startWithOffer({ ...OFFER, forceUpdate: true });
    ctx.services.updater.closeModal();
    ctx.elements.updateLaterButton.click();
    expect(ctx.elements.updateModal.hidden).toBe(false);
  });
});

describe('starting the update', () => {
  it('does nothing without a download address', async () => {
    const { ctx, callsOf } = await startWithOffer({ ...OFFER, downloadUrl: '' });
    ctx.elements.updateNowButton.click();
    await flush();
    expect(callsOf('StartAppUpdate')).toEqual([]);
    expect(ctx.state.updater.updating).toBe(false);
    expect(dialog(ctx.elements).progressShown).toBe(false);
  });

  it('shows 3 % at once, locks the page and names no package: the backend installs its own offer', async () => {
    const started = deferred();
    const { ctx, callsOf, bridge } = await startWithOffer(OFFER, { StartAppUpdate: () => started.promise });
    ctx.elements.updateNowButton.click();
    expect(progress(ctx.elements)).toEqual(['3% · 正在准备更新', '3%']);
    expect(dialog(ctx.elements).progressShown).toBe(true);
    expect(buttonsDisabled(ctx.elements)).toEqual([true, true]);
    expect(ctx.state.updater).toMatchObject({ updating: true, percentage: 0 });
    await flush();
    expect(callsOf('StartAppUpdate')).toEqual([[]]);
    expect(ctx.state.updater).not.toHaveProperty('sha256');

    // Later is out of reach while it runs, and a second click starts nothing.
    ctx.elements.updateLaterButton.disabled = false;
    ctx.elements.updateLaterButton.click();
    ctx.elements.updateNowButton.disabled = false;
    ctx.elements.updateNowButton.click();
    await flush();
    expect(ctx.elements.updateModal.hidden).toBe(false);
    expect(callsOf('StartAppUpdate')).toHaveLength(1);

    started.resolve(null);
    bridge.emit('app:update:progress', { percentage: 5, message: '正在下载更新包' });
    expect(progress(ctx.elements)).toEqual(['5% · 正在下载更新包', '5%']);
    bridge.emit('app:update:progress', { percentage: 100, message: '更新完成，应用即将重启' });
    expect(progress(ctx.elements)).toEqual(['100% · 更新完成，应用即将重启', '100%']);
    expect(ctx.state.updater.updating).toBe(true);
  });

  it('keeps "稍后再说" hidden for a forced update', async () => {
    const { ctx } = await startWithOffer({ ...OFFER, forceUpdate: true }, { StartAppUpdate: () => new Promise(() => {}) });
    ctx.elements.updateNowButton.click();
    expect(ctx.elements.updateLaterButton.hidden).toBe(true);
    ctx.services.updater.applyFailed({ message: '下载失败: 服务返回状态码 404' });
    expect(ctx.elements.updateLaterButton.hidden).toBe(true);
    expect(ctx.elements.updateNowButton.disabled).toBe(false);
  });

  it.each([
    ['an error with a message', () => Promise.reject(new Error('StartAppUpdate 调用失败')), 'StartAppUpdate 调用失败'],
    ['an error without a message', () => Promise.reject(new Error('')), '启动更新失败'],
    ['a rejected text', () => Promise.reject('连接已断开'), '连接已断开'],
    ['a rejected object with a message', () => Promise.reject({ message: '对象消息' }), '对象消息'],
    ['a rejected object without one', () => Promise.reject({ code: 7 }), '启动更新失败'],
    ['nothing at all', () => Promise.reject(undefined), '启动更新失败'],
  ])('a refused start (%s) shows its text and releases the lock', async (_name, start, text) => {
    const { ctx } = await startWithOffer(OFFER, { StartAppUpdate: start });
    ctx.elements.updateNowButton.click();
    await flush();
    expect(progress(ctx.elements)).toEqual([`0% · ${text}`, '0%']);
    expect(ctx.state.updater.updating).toBe(false);
    expect(buttonsDisabled(ctx.elements)).toEqual([false, false]);
  });

  it('a host without the operation refuses with the wrapper message', async () => {
    const { ctx, bridge } = await startWithOffer(OFFER);
    bridge.hasOperation = (name) => name !== 'StartAppUpdate';
    await ctx.services.updater.startUpdate();
    expect(progress(ctx.elements)[0]).toBe('0% · 启动更新接口未就绪，请重启应用');
    expect(ctx.state.updater.updating).toBe(false);
  });
});

describe('progress and failure events', () => {
  it.each([
    [{ percentage: 37, message: '正在下载 3 MB / 8 MB' }, 37, '37% · 正在下载 3 MB / 8 MB'],
    [{}, 0, '0% · 正在更新'],
    [{ percentage: 0, message: '' }, 0, '0% · 正在更新'],
    [{ percentage: 150, message: '超出' }, 100, '100% · 超出'],
    [{ percentage: -4, message: '负数' }, 0, '0% · 负数'],
    [{ percentage: 37.5, message: '半' }, 37.5, '38% · 半'],
    [{ percentage: 2.4, message: '舍' }, 2.4, '2% · 舍'],
    [{ percentage: 99.5, message: '进' }, 99.5, '100% · 进'],
    [{ percentage: '42', message: '文本' }, 42, '42% · 文本'],
    [{ percentage: 'abc', message: '非数' }, 0, '0% · 非数'],
  ])('progress %j stores %s and shows "%s"', async (payload, stored, text) => {
    const { ctx, bridge } = await startWithOffer(OFFER);
    bridge.emit('app:update:progress', payload);
    expect(ctx.state.updater.percentage).toBe(stored);
    expect(progress(ctx.elements)).toEqual([text, `${text.split('%')[0]}%`]);
  });

  it('an event without payload counts as an empty record', async () => {
    const { ctx, bridge } = await startWithOffer(OFFER);
    bridge.emit('app:update:progress', undefined);
    expect(progress(ctx.elements)[0]).toBe('0% · 正在更新');
    bridge.emit('app:update:failed', null);
    expect(progress(ctx.elements)[0]).toBe('0% · 更新失败，请稍后重试');
  });

  it('progress shows the dialog again after "稍后再说"', async () => {
    const { ctx, bridge } = await startWithOffer(OFFER);
    ctx.elements.updateLaterButton.click();
    bridge.emit('app:update:progress', { percentage: 12, message: '正在下载' });
    expect(dialog(ctx.elements)).toMatchObject({ shown: true, progressShown: true });
  });

  it('a failure keeps the last percentage, cuts a long text, unlocks and allows a new attempt', async () => {
    const { ctx, bridge, callsOf } = await startWithOffer(OFFER, { StartAppUpdate: () => null });
    ctx.elements.updateNowButton.click();
    await flush();
    bridge.emit('app:update:progress', { percentage: 37, message: '正在下载 37 KB / 100 KB' });
    const long = `下载失败: ${'网'.repeat(64)}`; // 70 characters
    bridge.emit('app:update:failed', { message: long });
    expect(progress(ctx.elements)).toEqual([`37% · ${long.slice(0, 60)}…`, '37%']);
    expect(ctx.state.updater.updating).toBe(false);
    expect(buttonsDisabled(ctx.elements)).toEqual([false, false]);
    expect(ctx.elements.updateLaterButton.hidden).toBe(false);

    ctx.elements.updateNowButton.click();
    expect(progress(ctx.elements)[0]).toBe('3% · 正在准备更新');
    await flush();
    expect(callsOf('StartAppUpdate')).toHaveLength(2);

    // Once failed again, "稍后再说" closes an offer that is not forced.
    bridge.emit('app:update:failed', { message: '' });
    expect(progress(ctx.elements)[0]).toBe('37% · 更新失败，请稍后重试');
    ctx.elements.updateLaterButton.click();
    expect(ctx.elements.updateModal.hidden).toBe(true);
  });

  it.each([
    ['exactly 60 characters stay whole', 'a'.repeat(60), 'a'.repeat(60)],
    ['61 characters are cut', 'b'.repeat(61), `${'b'.repeat(60)}…`],
    ['emoji are never split', '😀'.repeat(61), `${'😀'.repeat(60)}…`],
  ])('%s', async (_name, message, shown) => {
    const { ctx, bridge } = await startWithOffer(OFFER);
    bridge.emit('app:update:failed', { message });
    expect(progress(ctx.elements)[0]).toBe(`0% · ${shown}`);
  });
});
