// Waiting for the next display frame and for an idle moment of the page. The engine has both
// calls; a window without them (a test's document, say) gets the nearest timer instead, so that
// no caller has to carry its own fallback. Each function gives the function that cancels it.

// About one frame of a 60 Hz display.
const FRAME_MS = 16;

/** Runs `callback` before the next frame is drawn. */
export function onNextFrame(win, callback) {
  if (win.requestAnimationFrame) {
    const request = win.requestAnimationFrame(callback);
    return () => win.cancelAnimationFrame?.(request);
  }
  const timer = setTimeout(callback, FRAME_MS);
  return () => clearTimeout(timer);
}

/** Runs `callback` in the turn after the next frame, once what this turn changed is on screen. */
export function afterNextFrame(win, callback) {
  let timer = null;
  const stopFrame = onNextFrame(win, () => {
    timer = setTimeout(callback, 0);
  });
  return () => {
    stopFrame();
    clearTimeout(timer);
  };
}

/** Runs `callback` when the page is idle, at the latest after `timeout` ms. */
export function whenIdle(win, callback, { timeout } = {}) {
  if (win.requestIdleCallback) {
    const request = win.requestIdleCallback(callback, timeout === undefined ? undefined : { timeout });
    return () => win.cancelIdleCallback?.(request);
  }
  const timer = setTimeout(callback, 0);
  return () => clearTimeout(timer);
}
