import { describe, expect, it } from 'vitest';
import { fitPageToWindow, pageScale } from '../../src/chrome/page-fit.js';

describe('pageScale', () => {
  it.each([
    [1440, 994, 1],
    [720, 532, 0.5],
    [720, 994, 0.5],
    [1920, 1400, 1],
    [1440, 497, 0.5],
    [1024, 733, 1024 / 1440],
  ])('%i x %i -> %d', (w, h, s) => {
    expect(pageScale(w, h)).toBeCloseTo(s, 10);
  });
});

function fitParts() {
  return {
    frame: document.querySelector('.app-frame'),
    topbar: document.querySelector('.app-topbar'),
    dialogs: Array.from(document.querySelectorAll('.wish-dialog, .update-dialog')),
  };
}

describe('fitPageToWindow', () => {
  function page(innerWidth, innerHeight) {
    document.body.innerHTML = `
      <header class="app-topbar"></header><main class="app-frame"></main>
      <div class="wish-dialog"></div><div class="update-dialog"></div>`;
    Object.defineProperty(document.querySelector('.app-topbar'), 'offsetHeight', { value: 35 });
    return { innerWidth, innerHeight };
  }
  function fitAt(width, height) {
    const win = page(width, height);
    return fitPageToWindow(fitParts(), win);
  }


  it('lays the frame out at 1440 wide and halves it for a 720 px window', () => {
    const s = fitAt(720, 567);
    const frame = document.querySelector('.app-frame');
    expect(s).toBe(0.5);
    expect(frame.style.width).toBe('1440px');
    expect(frame.style.height).toBe('1064px');
    expect(frame.style.transform).toBe('scale(0.5)');
    expect(frame.style.transformOrigin).toMatch(/^0(px)? 0(px)?/);
    for (const box of document.querySelectorAll('.wish-dialog, .update-dialog')) {
      expect(box.style.transform).toBe('scale(0.5)');
    }
  });

  it('keeps scale 1 for a 1440 x 1029 window (994 plus the top bar)', () => {
    expect(fitAt(1440, 1029)).toBe(1);
    const frame = document.querySelector('.app-frame');
    expect([frame.style.width, frame.style.height]).toEqual(['1440px', '994px']);
  });

  it('never enlarges a big window', () => {
    expect(fitAt(2560, 1600)).toBe(1);
    expect(document.querySelector('.app-frame').style.width).toBe('2560px');
  });
});
