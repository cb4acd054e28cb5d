import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterNextFrame, onNextFrame, whenIdle } from '../../src/base/frames.js';

// A window whose frame and idle calls run only when the test says so.
function engineWindow() {
  const frames = new Map();
  const idles = new Map();
  let next = 1;
  return {
    frames,
    idles,
    requestAnimationFrame: (cb) => (frames.set(next, cb), next++),
    cancelAnimationFrame: (id) => frames.delete(id),
    requestIdleCallback: (cb, options) => (idles.set(next, { cb, options }), next++),
    cancelIdleCallback: (id) => idles.delete(id),
    runFrames() {
      const due = Array.from(frames.values());
      frames.clear();
      due.forEach((cb) => cb(0));
    },
    runIdle() {
      const due = Array.from(idles.values());
      idles.clear();
      due.forEach(({ cb }) => cb());
    },
  };
}

afterEach(() => vi.useRealTimers());

describe('frame and idle waits', () => {
  it('onNextFrame runs at the frame, afterNextFrame in the turn after it, whenIdle when idle with its deadline', () => {
    vi.useFakeTimers();
    const win = engineWindow();
    const calls = [];
    onNextFrame(win, () => calls.push('frame'));
    afterNextFrame(win, () => calls.push('after'));
    whenIdle(win, () => calls.push('idle'), { timeout: 300 });
    expect([...win.idles.values()][0].options).toEqual({ timeout: 300 });
    vi.runAllTimers();
    expect(calls).toEqual([]);
    win.runFrames();
    expect(calls).toEqual(['frame']);
    vi.runAllTimers();
    expect(calls).toEqual(['frame', 'after']);
    win.runIdle();
    expect(calls).toEqual(['frame', 'after', 'idle']);
  });

  it.each([
    ['onNextFrame', onNextFrame],
    ['afterNextFrame', afterNextFrame],
    ['whenIdle', whenIdle],
  ])('%s falls back to a timer without the engine call, and its cancel holds either way', (_name, wait) => {
    vi.useFakeTimers();
    const plain = {};
    const ran = vi.fn();
    wait(plain, ran);
    vi.runAllTimers();
    expect(ran).toHaveBeenCalledTimes(1);

    const cancelled = vi.fn();
    wait(plain, cancelled)();
    vi.runAllTimers();
    const win = engineWindow();
    wait(win, cancelled)();
    win.runFrames();
    win.runIdle();
    vi.runAllTimers();
    expect(cancelled).not.toHaveBeenCalled();
  });

  it('afterNextFrame cancelled after the frame still drops its call', () => {
    vi.useFakeTimers();
    const win = engineWindow();
    const ran = vi.fn();
    const cancel = afterNextFrame(win, ran);
    win.runFrames();
    cancel();
    vi.runAllTimers();
    expect(ran).not.toHaveBeenCalled();
  });
});
