// Puts the real invoice pages onto the preview's sheets, where the composer's layout says they go.
// Lazily: only the sheets in view and the next one in the scroll direction are drawn, each at the
// resolution its size on screen needs; sheets that scroll far away give their canvases back. A
// cell's card stays as the placeholder until its page is drawn, and for good when it cannot be.
// Where a first picture of a page can be had quickly (`renderPreview`), it is shown first and the
// page's own drawing replaces it.
import { errorText } from '../base/errors.js';
import { innerPercent, sheetPercent } from './geometry.js';

// Renders at once: enough to keep pdf.js's workers and the file reads busy, few enough that the
// first view comes first.
const CONCURRENT_RENDERS = 4;
// Sheets up to this far from the drawn ones keep their canvases, so scrolling back is free.
const KEEP_DISTANCE = 2;
// A sharper (or lighter) redraw waits until zooming or resizing has stopped this long.
const SETTLE_MS = 250;
// A canvas within this fraction of the wanted size is sharp enough.
const RESOLUTION_SLACK = 0.15;
// First pictures asked for at once: every cell of a view, so they go out together.
const PREVIEW_RENDERS = 16;
// The pages' own drawing waits this long at most for the first pictures of the cells in view, so
// that the machine's time goes to those first.
const PREVIEW_HOLD_MS = 400;
// First pictures are asked for once the pane has not scrolled for this long: sheets passing by
// under a steady wheel would cost the workers and the main thread pictures nobody looks at.
const SCROLL_QUIET_MS = 300;

function place(el, percent) {
  el.style.left = `${percent.left}%`;
  el.style.top = `${percent.top}%`;
  el.style.width = `${percent.width}%`;
  el.style.height = `${percent.height}%`;
}

function keyOf(unit, placement) {
  return `${unit.file?.localFileId ?? unit.file?.name}#${unit.page?.pageNo}#${placement.turn}`;
}

function freeCanvas(canvas) {
  canvas.remove();
  // Zero-sized, the canvas gives its pixel memory back at once rather than at collection.
  canvas.width = 0;
  canvas.height = 0;
}

export function createSheetPainter({
  list,
  box,
  win = list.ownerDocument.defaultView,
  renderPage,
  renderPreview = null,
  settleMs = SETTLE_MS,
  concurrency = CONCURRENT_RENDERS,
  previewConcurrency = PREVIEW_RENDERS,
  previewHoldMs = PREVIEW_HOLD_MS,
  scrollQuietMs = SCROLL_QUIET_MS,
}) {
  const doc = list.ownerDocument;
  let layout = null;
  let units = [];
  let sheetEls = [];
  let sheetIndex = new Map(); // sheet element -> its index
  let bySheet = []; // sheet index -> [{ index, placement }]
  let paperWidth = 0; // every paper is drawn equally wide; measured once per layout and pane size
  let inView = new Set();
  let direction = 1;
  let lastScrollTop = box.scrollTop;
  let observer = null;
  let settled = true;
  let settleTimer = null;
  let renders = 0;
  let previewsShown = 0;
  let holdUntil = 0; // the pages' own drawing waits for the first pictures until then
  let holdTimer = null;
  let scrolledAt = -Infinity;
  let quietTimer = null;
  const canvases = new Map(); // key -> { canvas, width, height, first } (first: a first picture)
  const failures = new Map(); // key -> message
  const jobs = new Map(); // key -> { promise, sheet }
  const previews = new Map(); // key -> { promise, sheet }: first pictures on their way
  const previewed = new Set(); // keys whose first picture was asked for since their last canvas went
  const slots = new Map(); // key -> { slot, content, cell, sheet, index, placement }
  const layerSlots = new WeakMap(); // a sheet's layer -> the same entries, by key

  // Device pixels per point on screen: measured on the paper as drawn, so the page's own fit to
  // the window counts too. Measured before the slots go in and kept: a measure after every change
  // would lay the whole pane out again each time, which is what makes scrolling stutter.
  function deviceScale(sheet) {
    if (!(paperWidth > 0)) {
      const paper = sheetEls[sheet]?.querySelector('.a4-paper');
      paperWidth = paper ? paper.getBoundingClientRect().width : 0;
    }
    return (paperWidth / layout.sheetWidth) * (win.devicePixelRatio || 1);
  }

  function wantedSize(scale, placement) {
    const { width, height } = placement.content;
    return { width: Math.round(width * scale), height: Math.round(height * scale), turn: placement.turn };
  }

  function sharpEnough(have, want) {
    return Math.abs(have.width - want.width) <= want.width * RESOLUTION_SLACK;
  }

  function wantedSheets() {
    const shown = [...inView].filter((s) => s < sheetEls.length).sort((a, b) => a - b);
    if (shown.length === 0) return [];
    const ahead = direction >= 0 ? shown.at(-1) + 1 : shown[0] - 1;
    return ahead >= 0 && ahead < sheetEls.length ? [...shown, ahead] : shown;
  }

  function layerOf(sheet) {
    const paper = sheetEls[sheet].querySelector('.a4-paper');
    let layer = paper.querySelector(':scope > .sheet-pages');
    if (layer) return layer;
    layer = doc.createElement('div');
    layer.className = 'sheet-pages';
    for (const [x0, y0, x1, y1] of layout.dividers ?? []) {
      const line = doc.createElement('div');
      line.className = y0 === y1 ? 'sheet-divider horizontal' : 'sheet-divider vertical';
      place(line, sheetPercent(layout, { x: Math.min(x0, x1), y: Math.min(y0, y1), width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) }));
      layer.append(line);
    }
    paper.append(layer);
    paper.classList.add('has-layout');
    layerSlots.set(layer, new Map());
    return layer;
  }

  function cardOf(cell) {
    return cell?.querySelector('.invoice-card') ?? null;
  }

  function showFailure(entry, message) {
    const card = cardOf(entry.cell);
    if (!card || card.classList.contains('is-failed')) return;
    card.classList.add('is-failed');
    const text = doc.createElement('div');
    text.className = 'invoice-card-failure';
    text.textContent = `页面无法显示：${message}`;
    card.querySelector('.invoice-card-footer')?.before(text);
  }

  function mount(key) {
    const entry = slots.get(key);
    const drawn = canvases.get(key);
    if (!entry || !drawn) return;
    if (drawn.canvas.parentElement !== entry.content) entry.content.replaceChildren(drawn.canvas);
    entry.cell?.classList.add('has-page');
  }

  // The slots of one sheet, made when it is first wanted; canvases already drawn go straight in.
  function prepareSheet(sheet) {
    const layer = layerOf(sheet);
    const known = layerSlots.get(layer);
    const cells = sheetEls[sheet].querySelectorAll('.sheet-cell');
    for (const { index, placement } of bySheet[sheet] ?? []) {
      const key = keyOf(units[index], placement);
      if (known.has(key)) {
        slots.set(key, known.get(key));
        mount(key);
        continue;
      }
      const slot = doc.createElement('div');
      slot.className = 'sheet-page';
      slot.dataset.unit = String(index);
      place(slot, sheetPercent(layout, placement.box));
      const content = doc.createElement('div');
      content.className = 'sheet-page-content';
      place(content, innerPercent(placement.box, placement.content));
      slot.append(content);
      layer.append(slot);
      const entry = { slot, content, cell: cells[placement.cell], sheet, index, placement };
      slots.set(key, entry);
      known.set(key, entry);
      mount(key);
      if (failures.has(key)) showFailure(entry, failures.get(key));
    }
  }

  function release(key) {
    const drawn = canvases.get(key);
    if (drawn) freeCanvas(drawn.canvas);
    canvases.delete(key);
    previewed.delete(key);
    slots.get(key)?.cell?.classList.remove('has-page');
  }

  // A first picture goes in only while the page's own drawing is not there yet.
  function startPreview(key, entry, size) {
    let promise;
    try {
      promise = Promise.resolve(renderPreview(units[entry.index], size));
    } catch (err) {
      promise = Promise.reject(err);
    }
    previews.set(key, { promise, sheet: entry.sheet });
    previewed.add(key);
    const settle = () => {
      const current = previews.get(key)?.promise === promise;
      if (current) previews.delete(key);
      return current;
    };
    promise.then(
      (canvas) => {
        if (!settle() || !canvas || canvases.has(key) || failures.has(key)) {
          if (canvas) freeCanvas(canvas);
          if (previews.size === 0) update();
          return;
        }
        canvas.classList.add('is-first-pass');
        canvases.set(key, { canvas, width: size.width, height: size.height, first: true });
        previewsShown += 1;
        mount(key);
        update();
      },
      (err) => {
        // The page's own drawing still comes and says why if it cannot either.
        if (!settle()) return;
        console.warn(`[预览首图失败] ${units[entry.index]?.file?.name ?? ''}`, errorText(err));
        update();
      },
    );
  }

  function startJob(key, entry, size) {
    const promise = renderPage(units[entry.index], size);
    jobs.set(key, { promise, sheet: entry.sheet });
    renders += 1;
    promise.then(
      (canvas) => {
        if (jobs.get(key)?.promise !== promise) {
          freeCanvas(canvas);
          return;
        }
        jobs.delete(key);
        const old = canvases.get(key);
        if (old) freeCanvas(old.canvas);
        canvases.set(key, { canvas, width: size.width, height: size.height });
        mount(key);
        update();
      },
      (err) => {
        if (jobs.get(key)?.promise !== promise) return;
        jobs.delete(key);
        const message = errorText(err);
        failures.set(key, message);
        // A first picture does not stand in for a page that cannot be drawn: the card says why.
        if (canvases.get(key)?.first) release(key);
        console.warn(`[预览页面绘制失败] ${units[entry.index]?.file?.name ?? ''}`, message);
        const current = slots.get(key);
        if (current) showFailure(current, message);
        update();
      },
    );
  }

  function cancel(key) {
    const job = jobs.get(key);
    if (!job) return;
    jobs.delete(key);
    job.promise.cancel?.();
  }

  /** Brings the drawn canvases in line with what is in view: release, then render. */
  function update() {
    if (!layout) return;
    const wanted = wantedSheets();
    if (wanted.length === 0) return; // nothing in view (a hidden pane): keep what there is
    const low = Math.min(...wanted) - KEEP_DISTANCE;
    const high = Math.max(...wanted) + KEEP_DISTANCE;
    const current = new Map();
    units.forEach((unit, index) => {
      const placement = layout.placements[index];
      if (placement?.box) current.set(keyOf(unit, placement), { sheet: placement.sheet });
    });
    const far = (key) => !current.has(key) || current.get(key).sheet < low || current.get(key).sheet > high;
    for (const key of [...canvases.keys()]) if (far(key)) release(key);
    for (const key of [...jobs.keys()]) if (far(key)) cancel(key);
    for (const key of [...previews.keys()]) if (far(key)) previews.delete(key);
    for (const key of [...previewed]) if (far(key)) previewed.delete(key);
    for (const [key, entry] of [...slots]) if (far(key) || !entry.slot.isConnected) slots.delete(key);

    const scale = deviceScale(wanted[0]);
    const todo = [];
    const first = [];
    for (const sheet of wanted) {
      prepareSheet(sheet);
      for (const { index, placement } of bySheet[sheet] ?? []) {
        const key = keyOf(units[index], placement);
        if (failures.has(key)) continue;
        const size = wantedSize(scale, placement);
        if (!(size.width > 0 && size.height > 0)) continue;
        const drawn = canvases.get(key);
        // Pictures for the sheets in view; the one ahead is drawn by pdf.js as before.
        if (renderPreview && inView.has(sheet) && !drawn && !previewed.has(key) && !jobs.has(key)) first.push([key, slots.get(key), size]);
        if (jobs.has(key)) continue;
        if (!drawn || drawn.first || (settled && !sharpEnough(drawn, size))) todo.push([key, slots.get(key), size]);
      }
    }
    const sinceScroll = Date.now() - scrolledAt;
    if (first.length > 0 && sinceScroll < scrollQuietMs) {
      // Looked at again once the pane rests.
      if (quietTimer === null) {
        quietTimer = win.setTimeout(() => {
          quietTimer = null;
          update();
        }, scrollQuietMs - sinceScroll);
      }
      first.length = 0;
    }
    if (first.length > 0 && previews.size === 0) holdUntil = Date.now() + previewHoldMs;
    for (const [key, entry, size] of first) {
      if (previews.size >= previewConcurrency) break;
      startPreview(key, entry, size);
    }
    if (previews.size > 0 && Date.now() < holdUntil) {
      // The first pictures come first; each one that arrives, and the end of the wait, look again.
      if (holdTimer === null) {
        holdTimer = win.setTimeout(() => {
          holdTimer = null;
          update();
        }, holdUntil - Date.now());
      }
      return;
    }
    for (const [key, entry, size] of todo) {
      if (jobs.size >= concurrency) break;
      startJob(key, entry, size);
    }
  }

  function settleLater() {
    settled = false;
    win.clearTimeout(settleTimer);
    settleTimer = win.setTimeout(() => {
      settled = true;
      update();
    }, settleMs);
  }

  // With nothing known, the sheets on screen are measured once rather than waiting for the
  // observer's first report, which comes only after the next frame.
  function sheetsOnScreen() {
    const pane = box.getBoundingClientRect();
    const shown = new Set();
    for (let sheet = 0; sheet < sheetEls.length; sheet += 1) {
      const rect = sheetEls[sheet].getBoundingClientRect();
      if (rect.top >= pane.bottom) break;
      if (rect.height > 0 && rect.bottom > pane.top) shown.add(sheet);
    }
    return shown;
  }

  // Sheets drawn after the layout came are watched from then on.
  function watchNewSheets() {
    const all = list.querySelectorAll('.preview-sheet');
    for (let sheet = sheetEls.length; sheet < all.length; sheet += 1) {
      sheetEls.push(all[sheet]);
      sheetIndex.set(all[sheet], sheet);
      // Without an observer every sheet counts as shown; the pane still gets its pages.
      if (observer) observer.observe(all[sheet]);
      else inView.add(sheet);
    }
  }

  function observe() {
    observer?.disconnect();
    observer = null;
    if (!win.IntersectionObserver) {
      inView = new Set();
      return;
    }
    observer = new win.IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const sheet = sheetIndex.get(entry.target);
          if (sheet === undefined) continue;
          if (entry.isIntersecting) inView.add(sheet);
          else inView.delete(sheet);
        }
        update();
      },
      { root: box },
    );
  }

  // The page's fit to the window scales the paper without resizing the pane.
  win.addEventListener('resize', () => {
    paperWidth = 0;
  });

  box.addEventListener(
    'scroll',
    () => {
      if (box.scrollTop !== lastScrollTop) direction = box.scrollTop > lastScrollTop ? 1 : -1;
      scrolledAt = Date.now();
      lastScrollTop = box.scrollTop;
    },
    { passive: true },
  );

  return {
    /**
     * Draws the pages of freshly rendered sheets with their layout: canvases already drawn for the
     * same page move into their new place; everything else waits until it is in view. The sheets
     * may still be coming in: `sheetsAdded()` hands over the later ones.
     */
    show(next) {
      layout = next.layout;
      units = next.units;
      sheetEls = [];
      sheetIndex = new Map();
      paperWidth = 0;
      bySheet = [];
      layout.placements.forEach((placement, index) => {
        if (!placement?.box || index >= units.length || !(placement.sheet >= 0)) return;
        while (bySheet.length <= placement.sheet) bySheet.push([]);
        bySheet[placement.sheet].push({ index, placement });
      });
      const current = new Set();
      units.forEach((unit, index) => {
        if (layout.placements[index]) current.add(keyOf(unit, layout.placements[index]));
      });
      for (const key of [...failures.keys()]) if (!current.has(key)) failures.delete(key);
      for (const key of [...previewed]) if (!current.has(key)) previewed.delete(key);
      slots.clear();
      // A scroll before the new layout came was the list being replaced (its height, and so its
      // position, changing), not someone looking through the sheets.
      scrolledAt = -Infinity;
      // Until the observer reports, the sheets shown before are the best guess of what is in view.
      const before = inView;
      observe();
      watchNewSheets();
      if (observer) inView = new Set([...before].filter((s) => s < sheetEls.length));
      if (observer && inView.size === 0) inView = sheetsOnScreen();
      settleLater();
      update();
    },
    /** More sheets of the layout shown are in the list now. */
    sheetsAdded() {
      if (!layout) return;
      const known = sheetEls.length;
      watchNewSheets();
      if (!observer && sheetEls.length > known) update();
    },
    /** The pane changed size: pages are redrawn at the new resolution once it settles. */
    resized() {
      paperWidth = 0;
      if (!layout) return;
      settleLater();
    },
    /** No sheets: every canvas and pending render goes. */
    clear() {
      for (const key of [...jobs.keys()]) cancel(key);
      for (const key of [...canvases.keys()]) release(key);
      previews.clear();
      previewed.clear();
      failures.clear();
      slots.clear();
      observer?.disconnect();
      observer = null;
      layout = null;
      units = [];
      sheetEls = [];
      sheetIndex = new Map();
      inView = new Set();
    },
    /** The sheets in view and the one ahead, as last known (for opening their pages early). */
    wantedSheets,
    stats() {
      return { live: canvases.size, pending: jobs.size + previews.size, failed: failures.size, renders, previews: previewsShown };
    },
  };
}
