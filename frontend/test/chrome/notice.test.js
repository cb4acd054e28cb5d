import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNoticeService } from '../../src/chrome/notice.js';

function setup() {
  document.body.innerHTML = '<div id="global-notice-host"></div>';
  const host = document.getElementById('global-notice-host');
  const service = createNoticeService({ host, now: () => 1700000000000 });
  return { host, service };
}

describe('notice service', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('adds nothing and uses no id for text that is empty after trimming', () => {
    const { host, service } = setup();
    expect(service.show('error', '   \n ')).toBeNull();
    expect(service.info('')).toBeNull();
    expect(host.children.length).toBe(0);
    service.success('已保存');
    expect(host.firstElementChild.id).toBe('notice-1700000000000-0');
  });

  it('stacks three notices in call order and removes each 2600 ms after its own start', () => {
    const { host, service } = setup();
    service.success('第一条');
    vi.advanceTimersByTime(1000);
    service.warning('第二条');
    vi.advanceTimersByTime(1000);
    service.error('  第三条  ');
    const texts = () => Array.from(host.children).map((el) => el.textContent);
    expect(texts()).toEqual(['第一条', '第二条', '第三条']);
    expect(Array.from(host.children).map((el) => el.id)).toEqual([
      'notice-1700000000000-0',
      'notice-1700000000000-1',
      'notice-1700000000000-2',
    ]);

    vi.advanceTimersByTime(600); // 2600 ms after the first
    expect(host.children[0].classList.contains('is-leaving')).toBe(true);
    expect(host.children[1].classList.contains('is-leaving')).toBe(false);
    vi.advanceTimersByTime(220);
    expect(texts()).toEqual(['第二条', '第三条']);
    vi.advanceTimersByTime(1000 + 220);
    expect(texts()).toEqual(['第三条']);
    vi.advanceTimersByTime(1000);
    expect(texts()).toEqual([]);
  });

  it.each([[0], [-5], ['abc'], [null]])('keeps a notice with lifetime %j for good', (lifetime) => {
    const { host, service } = setup();
    service.info('常驻', lifetime);
    vi.advanceTimersByTime(10 * 60 * 1000);
    expect(host.children.length).toBe(1);
    expect(host.firstElementChild.classList.contains('is-leaving')).toBe(false);
  });

  it('honours a given lifetime', () => {
    const { host, service } = setup();
    service.info('短暂', 500);
    vi.advanceTimersByTime(499);
    expect(host.firstElementChild.classList.contains('is-leaving')).toBe(false);
    vi.advanceTimersByTime(1 + 220);
    expect(host.children.length).toBe(0);
  });

  it.each([
    ['success', 'success'],
    ['error', 'error'],
    ['warning', 'warning'],
    ['info', 'info'],
    ['fatal', 'info'],
    [undefined, 'info'],
  ])('shows kind %j as %s', (kind, shown) => {
    const { host, service } = setup();
    service.show(kind, '消息');
    expect(host.firstElementChild.className).toBe(`global-notice global-notice--${shown}`);
  });

  it('shows the text as plain text', () => {
    const { host, service } = setup();
    service.error('<b>失败</b>');
    expect(host.firstElementChild.textContent).toBe('<b>失败</b>');
    expect(host.querySelector('b')).toBeNull();
  });
});
