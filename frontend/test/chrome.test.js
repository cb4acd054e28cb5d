import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { placeTip, setupHoverTips } from '../src/chrome/hover-tip.js';
import { clampHandleTop, wireServiceCard } from '../src/chrome/service-card.js';
import { showAppVersion, watchMaximisedState, wireTopbar } from '../src/chrome/topbar.js';
import { createApis } from '../src/page/apis.js';
import { collectElements } from '../src/page/elements.js';
import { createFakeBridge, loadPageMarkup } from './support/page-dom.js';

describe('hover tip placement', () => {
  const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });

  it.each([
    ['centred below the element', rect(100, 100, 40, 20), { left: 70, top: 130 }],
    ['kept 8 px from the left edge', rect(0, 100, 20, 20), { left: 8, top: 130 }],
    ['kept 8 px from the right edge', rect(990, 100, 30, 20), { left: 1024 - 8 - 100, top: 130 }],
    ['above an element near the bottom', rect(100, 720, 40, 20), { left: 70, top: 720 - 10 - 24 }],
  ])('%s', (_name, elementRect, expected) => {
    expect(placeTip(elementRect, 100, 24, 1024, 768)).toEqual(expected);
  });

  it('shows the text of the nearest data-tip element and hides on leaving it', () => {
    document.body.innerHTML = '<button data-tip="打开官网查看更多服务"><span id="inner">更多服务</span></button><p id="out">x</p>';
    const { tip } = setupHoverTips(document);
    const inner = document.getElementById('inner');
    inner.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(tip.textContent).toBe('打开官网查看更多服务');
    expect(tip.classList.contains('is-visible')).toBe(true);
    inner.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: inner.parentElement }));
    expect(tip.classList.contains('is-visible')).toBe(true);
    inner.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.getElementById('out') }));
    expect(tip.classList.contains('is-visible')).toBe(false);
  });
});

describe('customer-service handle', () => {
  it.each([
    [-50, 16],
    [300, 300],
    [700, 768 - 120 - 16],
  ])('a drag to top %i stops at %i', (top, expected) => {
    expect(clampHandleTop(top, 120, 768)).toBe(expected);
  });

  it('shows the card on hover, hides it 200 ms after leaving and moves with a vertical drag', () => {
    vi.useFakeTimers();
    try {
      loadPageMarkup();
      const el = collectElements(document);
      wireServiceCard({ card: el.serviceCard, handle: el.serviceEntryButton, body: el.serviceCardBody });
      expect(el.serviceCardBody.querySelectorAll('.service-card-line').length).toBeGreaterThan(0);
      el.serviceEntryButton.dispatchEvent(new MouseEvent('mouseenter'));
      expect(el.serviceCard.classList.contains('is-open')).toBe(true);
      el.serviceEntryButton.dispatchEvent(new MouseEvent('mouseleave'));
      vi.advanceTimersByTime(150);
      el.serviceCardBody.dispatchEvent(new MouseEvent('mouseenter'));
      vi.advanceTimersByTime(300);
      expect(el.serviceCard.classList.contains('is-open')).toBe(true);
      el.serviceCardBody.dispatchEvent(new MouseEvent('mouseleave'));
      vi.advanceTimersByTime(200);
      expect(el.serviceCard.classList.contains('is-open')).toBe(false);

      Object.defineProperty(el.serviceCard, 'offsetHeight', { value: 120 });
      el.serviceCard.getBoundingClientRect = () => ({ top: 324 });
      el.serviceEntryButton.dispatchEvent(new MouseEvent('mousedown', { button: 0, clientY: 400, bubbles: true }));
      document.dispatchEvent(new MouseEvent('mousemove', { clientY: 0 }));
      expect(el.serviceCard.style.top).toBe('16px');
      document.dispatchEvent(new MouseEvent('mousemove', { clientY: 2000 }));
      expect(el.serviceCard.style.top).toBe(`${768 - 120 - 16}px`);
      expect(el.serviceCard.classList.contains('is-placed')).toBe(true);
      // While dragging, leaving the handle does not hide the card.
      el.serviceEntryButton.dispatchEvent(new MouseEvent('mouseenter'));
      el.serviceEntryButton.dispatchEvent(new MouseEvent('mouseleave'));
      vi.advanceTimersByTime(250);
      expect(el.serviceCard.classList.contains('is-open')).toBe(true);
      document.dispatchEvent(new MouseEvent('mouseup'));
      document.dispatchEvent(new MouseEvent('mousemove', { clientY: 100 }));
      expect(el.serviceCard.style.top).toBe(`${768 - 120 - 16}px`);
    } finally {
      vi.useRealTimers();
    }
  });
});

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
