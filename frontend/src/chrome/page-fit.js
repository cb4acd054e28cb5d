// Scales the main frame as a whole so that the layout, designed for 1440 x 994, fits small windows.

export const DESIGN_WIDTH = 1440;
export const DESIGN_HEIGHT = 994;
const RESIZE_SETTLE_MS = 16;

/** Scale for a window area of w x h (below the top bar): never above 1. */
export function pageScale(w, h) {
  return Math.min(1, w / DESIGN_WIDTH, h / DESIGN_HEIGHT);
}

/** Scales `frame` to the window below `topbar`; the dialogs get the same scale about their centre. */
export function fitPageToWindow({ frame, topbar, dialogs }, win) {
  const w = win.innerWidth;
  const h = win.innerHeight - topbar.offsetHeight;
  const s = pageScale(w, h);
  if (!(s > 0)) return 1;
  frame.style.width = `${w / s}px`;
  frame.style.height = `${h / s}px`;
  frame.style.transformOrigin = '0 0';
  frame.style.transform = `scale(${s})`;
  frame.dataset.scale = String(s);
  for (const box of dialogs) {
    box.style.transformOrigin = 'center center';
    box.style.transform = `scale(${s})`;
  }
  return s;
}

/** The frame's current scale, 1 before the first fit. */
export function currentPageScale(frame) {
  const value = Number(frame.dataset.scale);
  return value > 0 ? value : 1;
}

/** Fits now and again 16 ms after the last of a burst of resize events. */
export function watchPageFit(parts, win) {
  let timer = null;
  fitPageToWindow(parts, win);
  win.addEventListener('resize', () => {
    clearTimeout(timer);
    timer = setTimeout(() => fitPageToWindow(parts, win), RESIZE_SETTLE_MS);
  });
}
