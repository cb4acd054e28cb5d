// 按种类分组: the groups a batch is laid out in, in the order they are printed, with the layout
// each takes unless the user chose another. The backend composes with the same groups.

export const KIND_GROUPS = ['invoices', 'railway', 'air', 'photos', 'other'];

export const KIND_GROUP_LABELS = {
  invoices: '发票',
  railway: '火车票',
  air: '机票',
  photos: '图片',
  other: '其他',
};

export const DEFAULT_KIND_LAYOUTS = Object.freeze({
  invoices: 'dual',
  railway: 'quad',
  air: 'quad',
  photos: 'single',
  other: 'single',
});

// The layouts a group may take (the same as the layout select's, by-kind aside).
export const SHEET_LAYOUTS = ['single', 'dual', 'quad', 'six', 'eight'];

const INVOICE_KINDS = new Set(['vat-special', 'vat-normal', 'digital-special', 'digital-normal', 'toll', 'vehicle']);

/** The group of a queue item: an image file is a photo whatever it shows, else its recognised kind. */
export function kindGroupOf(item) {
  if (item?.kind === 'image') return 'photos';
  const kind = item?.invoiceKind;
  if (INVOICE_KINDS.has(kind)) return 'invoices';
  if (kind === 'railway' || kind === 'air') return kind;
  return 'other';
}

/** A complete set of group layouts from `choice`: what it lacks or names wrongly is the default. */
export function kindLayoutsFrom(choice) {
  const layouts = { ...DEFAULT_KIND_LAYOUTS };
  for (const group of KIND_GROUPS) {
    if (SHEET_LAYOUTS.includes(choice?.[group])) layouts[group] = choice[group];
  }
  return layouts;
}
