// How the visible queue falls onto A4 sheets: one unit per invoice page, cut into sheets of one,
// two or four cells. The composer lays out the same order, so the preview can promise the result.
import { formatInvoiceAmount, itemAmount } from '../base/invoice-record.js';
import { roundToTenth } from '../base/text.js';

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 1;
// Shape of a typical invoice page, used where the real size could not be read.
export const DEFAULT_ASPECT_RATIO = 240 / 140;

const MODES = {
  single: { cells: 1, orientation: 'portrait' },
  dual: { cells: 2, orientation: 'portrait' },
  quad: { cells: 4, orientation: 'landscape' },
};

/** Cell count and orientation of a mode; anything unknown is laid out one invoice per sheet. */
export function sheetShape(mode) {
  return Object.hasOwn(MODES, mode) ? { mode, ...MODES[mode] } : { mode: 'single', ...MODES.single };
}

/** One unit per page of every item whose page information is known, in list and page order. */
export function buildPreviewUnits(items) {
  const units = [];
  for (const file of items) {
    if (file?.previewStatus !== 'ready' || !Array.isArray(file.pages)) continue;
    for (const page of file.pages) units.push({ file, page });
  }
  return units;
}

/** Cuts the units into sheets; the last sheet may be short. */
export function cutIntoSheets(unitCount, layoutMode) {
  const { mode, cells, orientation } = sheetShape(layoutMode);
  const sheets = [];
  for (let start = 0; start < unitCount; start += cells) {
    const slotIndexes = [];
    for (let i = start; i < Math.min(start + cells, unitCount); i += 1) slotIndexes.push(i);
    sheets.push({ mode, orientation, slotIndexes });
  }
  return sheets;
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

