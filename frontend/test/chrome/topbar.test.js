import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showAppVersion, watchMaximisedState, wireTopbar } from '../../src/chrome/topbar.js';
import { createApis } from '../../src/page/apis.js';
import { collectElements } from '../../src/page/elements.js';
import { createFakeBridge, loadPageMarkup } from '../support/page-dom.js';

describe('title bar', () => {
  let bridge;
  let ctx;
  beforeEach(() => {
    loadPageMarkup();
    bridge = createFakeBridge({ results: { GetAppVersion: '26.10.281404' } });
    ctx = { apis: createApis(bridge), elements: collectElements(document) };
  });
  afterEach(() => vi.useRealTimers());

  it('shows "v" and the version', async () => {
    await showAppVersion(ctx);
    expect(ctx.elements.topbarVersion.textContent).toBe('v26.10.281404');
  });

  it.each([
    ['a failed request', { failures: { GetAppVersion: '宿主通道不可用' } }],
    ['an empty answer', { results: { GetAppVersion: '' } }],
  ])('keeps v-- after %s', async (_name, options) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    ctx.apis = createApis(createFakeBridge(options));
    await showAppVersion(ctx);
    expect(ctx.elements.topbarVersion.textContent).toBe('v--');
    if (options.failures) expect(errors.mock.calls[0][0]).toBe('[version] 获取版本号失败:');
    errors.mockRestore();
  });

  it('follows the maximised state with the is-maximized class', async () => {
    vi.useFakeTimers();
    const watcher = watchMaximisedState(ctx);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.elements.workspace.classList.contains('is-maximized')).toBe(false);
    bridge.state.maximised = true;
    await vi.advanceTimersByTimeAsync(300);
    expect(ctx.elements.workspace.classList.contains('is-maximized')).toBe(true);
    bridge.state.maximised = false;
    await vi.advanceTimersByTimeAsync(300);
    expect(ctx.elements.workspace.classList.contains('is-maximized')).toBe(false);
    watcher.stop();
  });

  it('wires the window buttons, the vendor link and double-click', async () => {
    vi.useFakeTimers();
    const watcher = { poll: vi.fn() };
    wireTopbar(ctx, watcher);
    document.getElementById('window-minimise-btn').click();
    document.getElementById('window-maximise-btn').click();
    vi.advanceTimersByTime(120);
    expect(watcher.poll).toHaveBeenCalledTimes(1);
    document.getElementById('more-services-btn').click();
    document.querySelector('.app-topbar-title').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    document.querySelector('#dropdown-wish-btn span').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    document.getElementById('window-close-btn').click();
    const kinds = bridge.calls.map(([kind]) => kind);
    expect(kinds).toEqual(['minimiseWindow', 'toggleMaximise', 'openExternalUrl', 'toggleMaximise', 'quitApp']);
    expect(bridge.calls[2][1]).toMatch(/^https?:\/\//);
  });

  it('moves the window once the pointer travels from a press on the bar, never from buttons or when maximised', () => {
    wireTopbar(ctx, { poll: () => {} });
    const title = document.querySelector('.app-topbar-title');
    const drag = (target, button = 0) => {
      target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button, clientX: 100, clientY: 10 }));
      document.dispatchEvent(new MouseEvent('mousemove', { buttons: 1, clientX: 101, clientY: 10 }));
      document.dispatchEvent(new MouseEvent('mousemove', { buttons: 1, clientX: 110, clientY: 12 }));
      document.dispatchEvent(new MouseEvent('mousemove', { buttons: 1, clientX: 130, clientY: 12 }));
      document.dispatchEvent(new MouseEvent('mouseup'));
    };
    const drags = () => bridge.calls.filter(([kind]) => kind === 'startWindowDrag').length;

    // A click or a double-click never hands the pointer over.
    title.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: 100, clientY: 10 }));
    document.dispatchEvent(new MouseEvent('mouseup'));
    document.dispatchEvent(new MouseEvent('mousemove', { buttons: 0, clientX: 140, clientY: 10 }));
    expect(drags()).toBe(0);
    drag(title);
    expect(drags()).toBe(1);
    drag(document.querySelector('.app-topbar'));
    expect(drags()).toBe(2);
    drag(title, 2);
    drag(document.getElementById('window-maximise-btn'));
    drag(document.querySelector('#dropdown-wish-btn span'));
    drag(document.getElementById('more-services-btn'));
    expect(drags()).toBe(2);
    ctx.elements.workspace.classList.add('is-maximized');
    drag(title);
    expect(drags()).toBe(2);
  });
});
