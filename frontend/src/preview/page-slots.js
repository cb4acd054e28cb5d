// The places on the preview's sheets where the real pages go, and what each shows: a drawn canvas
// (the page's own drawing or a first picture), nothing yet (the cell's card is the placeholder) or,
// for a page that cannot be drawn, the card with the reason. Keyed by item, page and turn, so a
// canvas outlives a reorder and moves into the page's new slot.
import { innerPercent, sheetPercent } from './geometry.js';

function place(el, percent) {
  el.style.left = `${percent.left}%`;
  el.style.top = `${percent.top}%`;
  el.style.width = `${percent.width}%`;
  el.style.height = `${percent.height}%`;
}

export function freeCanvas(canvas) {
  canvas.remove();
  // Zero-sized, the canvas gives its pixel memory back at once rather than at collection.
  canvas.width = 0;
  canvas.height = 0;
}

export function createPageSlots(doc) {
  const canvases = new Map(); // key -> { canvas, width, height, first } (first: a first picture)
  const failures = new Map(); // key -> message
  const slots = new Map(); // key -> { slot, content, cell, sheet, index, placement }
  const layerSlots = new WeakMap(); // a sheet's layer -> the same entries, by key

  function layerOf(sheetEl, layout) {
    const paper = sheetEl.querySelector('.a4-paper');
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

  function showFailure(entry, message) {
    const card = entry.cell?.querySelector('.invoice-card') ?? null;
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

  function release(key) {
    const drawn = canvases.get(key);
    if (drawn) freeCanvas(drawn.canvas);
    canvases.delete(key);
    slots.get(key)?.cell?.classList.remove('has-page');
  }

  return {
    /**
     * The slots of one sheet's pages (`[{ key, index, placement }]`), made when the sheet is first
     * wanted; canvases already drawn go straight in, and a page known not to draw shows why.
     */
    prepare(sheetEl, sheet, layout, pages) {
      const layer = layerOf(sheetEl, layout);
      const known = layerSlots.get(layer);
      const cells = sheetEl.querySelectorAll('.sheet-cell');
      for (const { key, index, placement } of pages) {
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
    },

    drawn: (key) => canvases.get(key),
    hasCanvas: (key) => canvases.has(key),
    failed: (key) => failures.has(key),

    /** Shows a drawn canvas (`{ canvas, width, height, first }`) in place of the one before. */
    put(key, drawn) {
      const old = canvases.get(key);
      if (old) freeCanvas(old.canvas);
      canvases.set(key, drawn);
      mount(key);
    },

    release,

    /** The page cannot be drawn: its card says why, and a first picture does not stand in for it. */
    fail(key, message) {
      failures.set(key, message);
      if (canvases.get(key)?.first) release(key);
      const current = slots.get(key);
      if (current) showFailure(current, message);
    },

    /** Gives back the canvases of the keys `far` picks, and forgets their slots and removed ones. */
    dropFar(far) {
      for (const key of [...canvases.keys()]) if (far(key)) release(key);
      for (const [key, entry] of [...slots]) if (far(key) || !entry.slot.isConnected) slots.delete(key);
    },

    /** A new layout: slots are made again as sheets are wanted; failures of pages gone are forgotten. */
    relayout(current) {
      for (const key of [...failures.keys()]) if (!current.has(key)) failures.delete(key);
      slots.clear();
    },

    clear() {
      for (const key of [...canvases.keys()]) release(key);
      failures.clear();
      slots.clear();
    },

    counts: () => ({ live: canvases.size, failed: failures.size }),
  };
}
