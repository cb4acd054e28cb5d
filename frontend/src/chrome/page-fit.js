// Scales the main frame as a whole so that the layout, designed for 1440 x 994, fits small windows.

export const DESIGN_WIDTH = 1440;
export const DESIGN_HEIGHT = 994;
const RESIZE_SETTLE_MS = 16;

/** Scale for a window area of w x h (below the top bar): never above 1. */
export function pageScale(w, h) {
  return Math.min(1, w / DESIGN_WIDTH, h / DESIGN_HEIGHT);
}

export function fitPageToWindow(doc, win) {
  const frame = doc.querySelector('.app-frame');
  if (!frame) return 1;
  const topbar = doc.querySelector('.app-topbar');
  const w = win.innerWidth;
  const h = win.innerHeight - (topbar ? topbar.offsetHeight : 0);
  const s = pageScale(w, h);
  if (!(s > 0)) return 1;
  frame.style.width = `${w / s}px`;
  frame.style.height = `${h / s}px`;
  frame.style.transformOrigin = '0 0';
  frame.style.transform = `scale(${s})`;
  frame.dataset.scale = String(s);
  for (const box of doc.querySelectorAll('.wish-dialog, .update-dialog')) {
    box.style.transformOrigin = 'center center';
    box.style.transform = `scale(${s})`;
  }
  return s;
}

/** The frame's current scale, 1 before the first fit. */
export function currentPageScale(doc) {
  const value = Number(doc.querySelector('.app-frame')?.dataset.scale);
  return value > 0 ? value : 1;
}

/** Fits now and again 16 ms after the last of a burst of resize events. */
export function watchPageFit(doc, win) {
  let timer = null;
  fitPageToWindow(doc, win);
  win.addEventListener('resize', () => {
    clearTimeout(timer);
    timer = setTimeout(() => fitPageToWindow(doc, win), RESIZE_SETTLE_MS);
  });
}
