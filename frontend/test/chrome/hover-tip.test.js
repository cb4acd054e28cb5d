import { describe, expect, it } from 'vitest';
import { placeTip, setupHoverTips } from '../../src/chrome/hover-tip.js';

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

