// Where the composer puts each invoice page on its sheet. The page never works this out itself:
// the backend's `GetSheetLayout` answers from the very rules the composer lays out the PDF with,
// so the preview and the paper cannot drift apart.
import { expenseCategoryOf } from '../base/invoice-record.js';

/**
 * The layout request for the preview's units: the settings the outputs send to the composer and
 * each unit's page size. A page entry's `width` × `height` is the page as a viewer shows it (what
 * the page-information pass reads), unless the entry also names the page's `rotation`, in which
 * case they are the size as stored and the backend turns it.
 */
export function layoutRequest(units, state) {
  const byKind = state.layoutMode === 'by-kind';
  const request = {
    layoutMode: state.layoutMode,
    showDivider: state.showDivider,
    contentScale: state.previewZoom,
    pages: units.map(({ page, group }) => {
      const entry = { width: Number(page?.width) || 0, height: Number(page?.height) || 0 };
      if (Number.isInteger(page?.rotation)) entry.rotation = page.rotation;
      // 按种类分组: the backend groups the pages as the composer groups their files.
      if (byKind) entry.group = group ?? 'other';
      return entry;
    }),
  };
  if (byKind) request.kindLayouts = { ...state.kindLayouts };
  // With the summary on, the backend also counts its sheets: one row per invoice file.
  if (state.summarySheet) {
    const files = new Set(units.map((unit) => unit.file));
    request.summaryRows = files.size;
    // Grouped by category, each category the files hold adds its subtotal's row.
    if (state.summaryByCategory) {
      request.summaryGroups = new Set(Array.from(files, (file) => expenseCategoryOf(file) || '其他')).size;
    }
  }
  return request;
}

/**
 * The same request for the first `count` units only. Each unit's placement depends on its own page
 * and position alone, so the answer's placements are the full layout's first ones, and a short
 * answer comes back several times sooner than the whole batch's.
 */
export function leadingRequest(request, count) {
  return { ...request, pages: request.pages.slice(0, count) };
}

/**
 * Sheet `index` of a layout answer as `{ sheetWidth, sheetHeight, dividers }`: its own size and
 * guides where the answer lists every sheet (laid out by kind, sheets differ), else the layout's.
 */
export function sheetOf(layout, index) {
  const sheet = layout?.sheets?.[index];
  if (sheet && sheet.width > 0 && sheet.height > 0) {
    return { sheetWidth: sheet.width, sheetHeight: sheet.height, dividers: sheet.dividers ?? [] };
  }
  return { sheetWidth: layout.sheetWidth, sheetHeight: layout.sheetHeight, dividers: layout.dividers ?? [] };
}

/** A request's identity: two equal keys give the same layout. */
export function layoutKey(request) {
  return JSON.stringify(request);
}

/**
 * A rectangle of the sheet (points, origin at the sheet's lower left, as PDF has it) in percent of
 * the paper drawn on screen (origin at its upper left).
 */
export function sheetPercent(layout, rect) {
  const { sheetWidth: w, sheetHeight: h } = layout;
  return {
    left: (rect.x / w) * 100,
    top: ((h - rect.y - rect.height) / h) * 100,
    width: (rect.width / w) * 100,
    height: (rect.height / h) * 100,
  };
}

/** `inner` in percent of `outer`, both sheet rectangles (for the content inside a cell's box). */
export function innerPercent(outer, inner) {
  return {
    left: ((inner.x - outer.x) / outer.width) * 100,
    top: ((outer.y + outer.height - inner.y - inner.height) / outer.height) * 100,
    width: (inner.width / outer.width) * 100,
    height: (inner.height / outer.height) * 100,
  };
}

/**
 * Asks for layouts through `fetchLayout(request)` (the bound operation) and keeps the last answer:
 * a redraw with the same units and settings costs nothing.
 */
export function createLayoutSource(fetchLayout) {
  let last = null;
  return {
    /** Whether the layout for this request is the one kept (or on its way). */
    has: (request) => last?.key === layoutKey(request),
    layoutFor(request) {
      const key = layoutKey(request);
      if (last?.key !== key) {
        const pending = Promise.resolve().then(() => fetchLayout(request));
        last = { key, pending };
        // A failed answer is not kept: the next redraw asks again.
        pending.catch(() => {
          if (last?.pending === pending) last = null;
        });
      }
      return last.pending;
    },
  };
}
