// Puts the real invoice pages onto the preview's sheets, where the composer's layout says they go.
// Lazily: only the sheets in view and the next one in the scroll direction are drawn, each at the
// resolution its size on screen needs; sheets that scroll far away give their canvases back. A
// cell's card stays as the placeholder until its page is drawn, and for good when it cannot be.
// Where a first picture of a page can be had quickly (`renderPreview`), it is shown first and the
// page's own drawing replaces it.
// This module decides what is wanted and composes three parts: `viewport-watch.js` (which sheets
// are in view, the scroll direction), `page-slots.js` (the slots on the sheets and the canvases
// and failures they show) and `render-schedule.js` (first pictures, drawing, their limits and waits).
import { createPageSlots } from './page-slots.js';
import { createRenderSchedule } from './render-schedule.js';
import { createViewportWatch } from './viewport-watch.js';
import { sheetOf } from './geometry.js';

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

function keyOf(unit, placement) {
  return `${unit.file?.localFileId ?? unit.file?.name}#${unit.page?.pageNo}#${placement.turn}`;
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
  let layout = null;
  let units = [];
  let bySheet = []; // sheet index -> [{ index, placement }]
  let paperWidth = 0; // every paper is drawn equally wide; measured once per layout and pane size
  const view = createViewportWatch({ list, box, win, onChange: () => update() });
  const slots = createPageSlots(list.ownerDocument);
  const schedule = createRenderSchedule({
    win,
    slots,
    renderPage,
    renderPreview,
    concurrency,
    previewConcurrency,
    previewHoldMs,
    scrollQuietMs,
    settleMs,
    again: () => update(),
  });

  // Device pixels per point on screen: measured on the paper as drawn, so the page's own fit to
  // the window counts too. Measured before the slots go in and kept: a measure after every change
  // would lay the whole pane out again each time, which is what makes scrolling stutter. Papers
  // of both orientations are drawn equally wide, so the points across differ by sheet.
  function deviceScale(sheet) {
    if (!(paperWidth > 0)) {
      const paper = view.sheet(sheet)?.querySelector('.a4-paper');
      paperWidth = paper ? paper.getBoundingClientRect().width : 0;
    }
    return (paperWidth / sheetOf(layout, sheet).sheetWidth) * (win.devicePixelRatio || 1);
  }

  function wantedSize(scale, placement) {
    const { width, height } = placement.content;
    return { width: Math.round(width * scale), height: Math.round(height * scale), turn: placement.turn };
  }

  function sharpEnough(have, want) {
    return Math.abs(have.width - want.width) <= want.width * RESOLUTION_SLACK;
  }

  function pagesOf(sheet) {
    return (bySheet[sheet] ?? []).map(({ index, placement }) => ({ key: keyOf(units[index], placement), index, placement }));
  }

  /** Brings the drawn canvases in line with what is in view: release, then render. */
  function update() {
    if (!layout) return;
    const wanted = view.wanted();
    if (wanted.length === 0) return; // nothing in view (a hidden pane): keep what there is
    const low = Math.min(...wanted) - KEEP_DISTANCE;
    const high = Math.max(...wanted) + KEEP_DISTANCE;
    const current = new Map();
    units.forEach((unit, index) => {
      const placement = layout.placements[index];
      if (placement?.box) current.set(keyOf(unit, placement), { sheet: placement.sheet });
    });
    const far = (key) => !current.has(key) || current.get(key).sheet < low || current.get(key).sheet > high;
    slots.dropFar(far);
    schedule.dropFar(far);

    const todo = [];
    const first = [];
    for (const sheet of wanted) {
      const scale = deviceScale(sheet);
      const pages = pagesOf(sheet);
      slots.prepare(view.sheet(sheet), sheet, sheetOf(layout, sheet), pages);
      for (const { key, index, placement } of pages) {
        if (slots.failed(key)) continue;
        const size = wantedSize(scale, placement);
        if (!(size.width > 0 && size.height > 0)) continue;
        const drawn = slots.drawn(key);
        const page = { key, unit: units[index], sheet, size };
        // Pictures for the sheets in view; the one ahead is drawn by pdf.js as before.
        if (view.isInView(sheet) && !drawn && schedule.wantsPicture(key)) first.push(page);
        if (schedule.drawing(key)) continue;
        if (!drawn || drawn.first || (schedule.settled() && !sharpEnough(drawn, size))) todo.push(page);
      }
    }
    schedule.run(first, todo, view.sinceScroll());
  }

  // The page's fit to the window scales the paper without resizing the pane.
  win.addEventListener('resize', () => {
    paperWidth = 0;
  });

  return {
    /**
     * Draws the pages of freshly rendered sheets with their layout: canvases already drawn for the
     * same page move into their new place; everything else waits until it is in view. The sheets
     * may still be coming in: `sheetsAdded()` hands over the later ones.
     */
    show(next) {
      layout = next.layout;
      units = next.units;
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
      slots.relayout(current);
      schedule.relayout(current);
      view.start();
      schedule.settleLater();
      update();
    },
    /** More sheets of the layout shown are in the list now. */
    sheetsAdded() {
      if (!layout) return;
      if (view.watchAdded()) update();
    },
    /** The pane changed size: pages are redrawn at the new resolution once it settles. */
    resized() {
      paperWidth = 0;
      if (!layout) return;
      schedule.settleLater();
    },
    /** No sheets: every canvas and pending render goes. */
    clear() {
      schedule.clear();
      slots.clear();
      view.stop();
      layout = null;
      units = [];
    },
    /** The sheets in view and the one ahead, as last known (for opening their pages early). */
    wantedSheets: () => view.wanted(),
    stats() {
      const { live, failed } = slots.counts();
      const { pending, renders, previews } = schedule.counts();
      return { live, pending, failed, renders, previews };
    },
  };
}
