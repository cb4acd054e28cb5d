// When the preview's pages are drawn: the first pictures of the cells in view once the pane rests,
// the pages' own drawing after them (held a short while so the machine's time goes to the pictures
// first), a few at a time, and a sharper redraw only once zooming or resizing has settled. What a
// finished drawing shows goes to the page slots; every change asks the painter to look again.
import { errorText } from '../base/errors.js';
import { freeCanvas } from './page-slots.js';

export function createRenderSchedule({
  win,
  slots,
  renderPage,
  renderPreview,
  concurrency,
  previewConcurrency,
  previewHoldMs,
  scrollQuietMs,
  settleMs,
  again,
}) {
  const jobs = new Map(); // key -> { promise, sheet }
  const previews = new Map(); // key -> { promise, sheet }: first pictures on their way
  const previewed = new Set(); // keys whose first picture was asked for since their last canvas went
  let renders = 0;
  let previewsShown = 0;
  let holdUntil = 0; // the pages' own drawing waits for the first pictures until then
  let holdTimer = null;
  let quietTimer = null;
  let settled = true;
  let settleTimer = null;

  // A first picture goes in only while the page's own drawing is not there yet.
  function startPreview({ key, unit, sheet, size }) {
    let promise;
    try {
      promise = Promise.resolve(renderPreview(unit, size));
    } catch (err) {
      promise = Promise.reject(err);
    }
    previews.set(key, { promise, sheet });
    previewed.add(key);
    const settle = () => {
      const current = previews.get(key)?.promise === promise;
      if (current) previews.delete(key);
      return current;
    };
    promise.then(
      (canvas) => {
        if (!settle() || !canvas || slots.hasCanvas(key) || slots.failed(key)) {
          if (canvas) freeCanvas(canvas);
          if (previews.size === 0) again();
          return;
        }
        canvas.classList.add('is-first-pass');
        previewsShown += 1;
        slots.put(key, { canvas, width: size.width, height: size.height, first: true });
        again();
      },
      (err) => {
        // The page's own drawing still comes and says why if it cannot either.
        if (!settle()) return;
        console.warn(`[预览首图失败] ${unit?.file?.name ?? ''}`, errorText(err));
        again();
      },
    );
  }

  function startJob({ key, unit, sheet, size }) {
    const promise = renderPage(unit, size);
    jobs.set(key, { promise, sheet });
    renders += 1;
    promise.then(
      (canvas) => {
        if (jobs.get(key)?.promise !== promise) {
          freeCanvas(canvas);
          return;
        }
        jobs.delete(key);
        slots.put(key, { canvas, width: size.width, height: size.height });
        again();
      },
      (err) => {
        if (jobs.get(key)?.promise !== promise) return;
        jobs.delete(key);
        const message = errorText(err);
        if (slots.drawn(key)?.first) previewed.delete(key);
        slots.fail(key, message);
        console.warn(`[预览页面绘制失败] ${unit?.file?.name ?? ''}`, message);
        again();
      },
    );
  }

  function cancel(key) {
    const job = jobs.get(key);
    if (!job) return;
    jobs.delete(key);
    job.promise.cancel?.();
  }

  // Looks again after `ms`, once: later reasons to look find the timer already set.
  function lookAgainLater(timer, ms, clearTimer) {
    if (timer !== null) return timer;
    return win.setTimeout(() => {
      clearTimer();
      again();
    }, ms);
  }

  return {
    /** False while zooming or resizing has not settled: drawn pages are not redrawn sharper yet. */
    settled: () => settled,

    settleLater() {
      settled = false;
      win.clearTimeout(settleTimer);
      settleTimer = win.setTimeout(() => {
        settled = true;
        again();
      }, settleMs);
    },

    drawing: (key) => jobs.has(key),
    /** Whether a first picture would still help this page: asked for none since its canvas went. */
    wantsPicture: (key) => Boolean(renderPreview) && !previewed.has(key) && !jobs.has(key),

    /** Stops the drawing of the keys `far` picks. */
    dropFar(far) {
      for (const key of [...jobs.keys()]) if (far(key)) cancel(key);
      for (const key of [...previews.keys()]) if (far(key)) previews.delete(key);
      for (const key of [...previewed]) if (far(key)) previewed.delete(key);
    },

    relayout(current) {
      for (const key of [...previewed]) if (!current.has(key)) previewed.delete(key);
    },

    /**
     * Starts what may start of `first` (pages wanting a first picture) and `todo` (pages wanting
     * their own drawing), each `{ key, unit, sheet, size }`, most wanted first.
     */
    run(first, todo, sinceScroll) {
      let pictures = first;
      if (pictures.length > 0 && sinceScroll < scrollQuietMs) {
        // Looked at again once the pane rests.
        quietTimer = lookAgainLater(quietTimer, scrollQuietMs - sinceScroll, () => {
          quietTimer = null;
        });
        pictures = [];
      }
      if (pictures.length > 0 && previews.size === 0) holdUntil = Date.now() + previewHoldMs;
      for (const page of pictures) {
        if (previews.size >= previewConcurrency) break;
        startPreview(page);
      }
      if (previews.size > 0 && Date.now() < holdUntil) {
        // The first pictures come first; each one that arrives, and the end of the wait, look again.
        holdTimer = lookAgainLater(holdTimer, holdUntil - Date.now(), () => {
          holdTimer = null;
        });
        return;
      }
      for (const page of todo) {
        if (jobs.size >= concurrency) break;
        startJob(page);
      }
    },

    clear() {
      for (const key of [...jobs.keys()]) cancel(key);
      previews.clear();
      previewed.clear();
    },

    counts: () => ({ pending: jobs.size + previews.size, renders, previews: previewsShown }),
  };
}
