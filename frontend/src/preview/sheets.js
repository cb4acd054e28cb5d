// How the visible queue falls onto A4 sheets: one unit per invoice page, cut into sheets of one,
// two, four, six or eight cells, or group by group with 按种类分组. The composer lays out the
// same order, so the preview can promise the result.
import { formatInvoiceAmount, itemAmount } from '../base/invoice-record.js';
import { KIND_GROUPS, kindGroupOf, kindLayoutsFrom } from '../base/kind-groups.js';
import { roundToTenth } from '../base/text.js';

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 1;
// Shape of a typical invoice page, used where the real size could not be read.
export const DEFAULT_ASPECT_RATIO = 240 / 140;

const MODES = {
  single: { cells: 1, orientation: 'portrait' },
  dual: { cells: 2, orientation: 'portrait' },
  quad: { cells: 4, orientation: 'landscape' },
  six: { cells: 6, orientation: 'portrait' },
  eight: { cells: 8, orientation: 'portrait' },
};
export const BY_KIND = 'by-kind';

/** Cell count and orientation of a mode; anything unknown is laid out one invoice per sheet. */
export function sheetShape(mode) {
  return Object.hasOwn(MODES, mode) ? { mode, ...MODES[mode] } : { mode: 'single', ...MODES.single };
}

/** One unit per page of every item whose page information is known, in list and page order. */
export function buildPreviewUnits(items) {
  const units = [];
  for (const file of items) {
    if (file?.previewStatus !== 'ready' || !Array.isArray(file.pages)) continue;
    const group = kindGroupOf(file);
    for (const page of file.pages) units.push({ file, page, group });
  }
  return units;
}

function cutRun(indexes, layoutMode, sheets) {
  const { mode, cells, orientation } = sheetShape(layoutMode);
  for (let start = 0; start < indexes.length; start += cells) {
    sheets.push({ mode, orientation, slotIndexes: indexes.slice(start, start + cells) });
  }
}

/** Cuts the units into sheets; the last sheet may be short. */
export function cutIntoSheets(unitCount, layoutMode) {
  const sheets = [];
  cutRun(Array.from({ length: unitCount }, (_, i) => i), layoutMode, sheets);
  return sheets;
}

/**
 * 按种类分组: the units group by group in the fixed order, each group from a new sheet in its own
 * layout (`kindLayouts`), queue order within a group; the last sheet of each may be short.
 */
export function cutIntoKindSheets(units, kindLayouts) {
  const layouts = kindLayoutsFrom(kindLayouts);
  const sheets = [];
  for (const group of KIND_GROUPS) {
    const indexes = [];
    units.forEach((unit, index) => {
      if ((unit.group ?? 'other') === group) indexes.push(index);
    });
    cutRun(indexes, layouts[group], sheets);
  }
  return sheets;
}

/** The sheets of the units in the layout the state chooses. */
export function sheetsFor(units, state) {
  return state.layoutMode === BY_KIND ? cutIntoKindSheets(units, state.kindLayouts) : cutIntoSheets(units.length, state.layoutMode);
}

function aspectRatioOf(page) {
  const width = Number(page?.width);
  const height = Number(page?.height);
  if (!(width > 0) || !(height > 0) || !Number.isFinite(width / height)) return DEFAULT_ASPECT_RATIO;
  return width / height;
}

/** What the card of unit `index` shows; the label counts across all sheets. */
export function slotCardData(unit, index) {
  const file = unit?.file ?? {};
  return {
    label: `第 ${index + 1} 张`,
    invoiceTypeText: String(file.invoiceTypeName ?? ''),
    aspectRatio: aspectRatioOf(unit?.page),
    invoiceNumber: String(file.invoiceNumber ?? ''),
    invoiceDate: String(file.invoiceDate ?? ''),
    invoiceAmountText: formatInvoiceAmount(itemAmount(file)),
  };
}

export function zoomedOut(zoom) {
  return Math.max(MIN_ZOOM, roundToTenth(zoom - 0.1));
}

export function zoomedIn(zoom) {
  return Math.min(MAX_ZOOM, roundToTenth(zoom + 0.1));
}

