import { describe, expect, it, vi } from 'vitest';
import { clampHandleTop, wireServiceCard } from '../../src/chrome/service-card.js';
import { collectElements } from '../../src/page/elements.js';
import { loadPageMarkup } from '../support/page-dom.js';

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
      wireServiceCard({ card: el.serviceCard, handle: el.serviceEntryButton, body: el.serviceCardBody, content: el.serviceCardContent });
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

