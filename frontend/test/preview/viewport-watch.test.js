import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createViewportWatch } from '../../src/preview/viewport-watch.js';

function drawSheets(list, count) {
  list.innerHTML = Array.from({ length: count }, () => '<div class="preview-sheet"></div>').join('');
}

describe('the viewport watch', () => {
  let list;
  let box;
  let onChange;

  beforeEach(() => {
    document.body.innerHTML = '<div class="preview-box"><div id="page-list"></div></div>';
    box = document.querySelector('.preview-box');
    list = document.getElementById('page-list');
    onChange = vi.fn();
  });

  afterEach(() => {
    delete window.IntersectionObserver;
  });

  it('counts every sheet as in view where the engine has no IntersectionObserver, later ones too', () => {
    delete window.IntersectionObserver;
    const view = createViewportWatch({ list, box, win: window, onChange });
    drawSheets(list, 2);
    view.start();
    expect(view.wanted()).toEqual([0, 1]);
    expect(view.watchAdded()).toBe(false); // nothing new
    list.insertAdjacentHTML('beforeend', '<div class="preview-sheet"></div>');
    expect(view.watchAdded()).toBe(true);
    expect(view.count()).toBe(3);
    expect(view.isInView(2)).toBe(true);
    expect(view.wanted()).toEqual([0, 1, 2]);
  });

  it('looks ahead in the direction of the last scroll and keeps its guess across a new layout', () => {
    const observers = [];
    window.IntersectionObserver = class {
      constructor(callback) {
        this.callback = callback;
        this.targets = [];
        observers.push(this);
      }
      observe(target) {
        this.targets.push(target);
      }
      disconnect() {
        this.targets = [];
      }
    };
    const report = (shown) => {
      const live = observers.at(-1);
      live.callback(live.targets.map((target, i) => ({ target, isIntersecting: shown.includes(i) })));
    };
    const view = createViewportWatch({ list, box, win: window, onChange });
    drawSheets(list, 6);
    view.start();
    report([2, 3]);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(view.wanted()).toEqual([2, 3, 4]);

    box.scrollTop = 500;
    box.dispatchEvent(new Event('scroll'));
    box.scrollTop = 200;
    box.dispatchEvent(new Event('scroll'));
    expect(view.wanted()).toEqual([2, 3, 1]);
    expect(view.sinceScroll()).toBeLessThan(Infinity);

    // A shorter list: what was in view and still exists stays the guess until the observer reports.
    drawSheets(list, 3);
    view.start();
    expect(view.sinceScroll()).toBe(Infinity);
    expect(view.wanted()).toEqual([2, 1]);
    expect(observers.at(-1).targets).toHaveLength(3);

    view.stop();
    expect(view.wanted()).toEqual([]);
    expect(view.count()).toBe(0);
  });
});
