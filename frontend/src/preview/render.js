// Markup of the preview sheets and the fitting of each card into its cell.
import { escapeHtml } from '../base/text.js';
import { DEFAULT_ASPECT_RATIO, slotCardData } from './sheets.js';

const CELLS_BY_MODE = { single: 1, dual: 2, quad: 4, six: 6, eight: 8 };
const EMPTY_FIELD = '—';

function cardMarkup(card) {
  const number = card.invoiceNumber ? escapeHtml(card.invoiceNumber) : EMPTY_FIELD;
  const date = card.invoiceDate ? escapeHtml(card.invoiceDate) : EMPTY_FIELD;
  const amount = card.invoiceAmountText ? escapeHtml(card.invoiceAmountText) : EMPTY_FIELD;
  return `<div class="invoice-card" data-aspect-ratio="${card.aspectRatio}">`
    + `<div class="invoice-card-type">${card.invoiceTypeText ? escapeHtml(card.invoiceTypeText) : '发票'}</div>`
    + '<div class="invoice-card-meta">'
    + `<span class="invoice-card-number">发票号码：${number}</span>`
    + `<span class="invoice-card-date">开票日期：${date}</span>`
    + '</div>'
    + '<div class="invoice-card-placeholder">占位示例</div>'
    + '<div class="invoice-card-footer">'
    + '<span class="invoice-card-qr" aria-hidden="true"></span>'
    + `<span class="invoice-card-amount">价税合计（小写）¥ ${amount}</span>`
    + `<span class="invoice-card-label">${escapeHtml(card.label)}</span>`
    + '</div></div>';
}

/**
 * Throws on a record that is not a sheet: it stops the whole render, since drawing half a
 * preview would misstate what gets printed.
 */
export function checkSheet(sheet) {
  if (!sheet || typeof sheet !== 'object' || !Array.isArray(sheet.slotIndexes)) {
    throw new Error('预览页面数据无效');
  }
}

/**
 * Markup of one sheet, numbered from 1 after `sheetsBefore` sheets (the summary's); a record that
 * is not a sheet throws (`checkSheet`).
 */
export function sheetMarkup(sheet, sheetIndex, units, sheetsBefore = 0) {
  checkSheet(sheet);
  const mode = Object.hasOwn(CELLS_BY_MODE, sheet.mode) ? sheet.mode : 'dual';
  const cellCount = CELLS_BY_MODE[mode];
  const orientation = sheet.orientation === 'landscape' ? 'landscape' : 'portrait';
  const cells = [];
  for (let cell = 0; cell < cellCount; cell += 1) {
    const unitIndex = sheet.slotIndexes[cell];
    const filled = Number.isInteger(unitIndex) && unitIndex >= 0 && unitIndex < units.length;
    cells.push(`<div class="sheet-cell">${filled ? cardMarkup(slotCardData(units[unitIndex], unitIndex)) : ''}</div>`);
  }
  return `<div class="preview-sheet${orientation === 'landscape' ? ' landscape' : ''}">`
    + `<div class="preview-sheet-label">第 ${sheetIndex + sheetsBefore + 1} 页</div>`
    + `<div class="a4-paper${orientation === 'landscape' ? ' landscape' : ''}" data-orientation="${orientation}">`
    + `<div class="sheet-grid layout-${cellCount}">${cells.join('')}</div>`
    + '</div></div>';
}

/** Size of a card that fills a box of the given size without changing its aspect ratio. */
export function fitCardSize(boxWidth, boxHeight, ratio) {
  const aspect = ratio > 0 && Number.isFinite(ratio) ? ratio : DEFAULT_ASPECT_RATIO;
  let width = boxWidth;
  let height = width / aspect;
  if (height > boxHeight) {
    height = boxHeight;
    width = height * aspect;
  }
  return { width, height };
}

// Height of a sheet as drawn, from its label to the bottom of its paper. Read from the parts
// rather than from the sheet itself: a sheet that is not drawn yet reports its placeholder size.
function drawnSheetHeight(paper) {
  const label = paper.previousElementSibling;
  if (!label) return paper.offsetHeight;
  return paper.offsetTop + paper.offsetHeight - label.offsetTop;
}

/**
 * Sizes every card to its cell and scales it by the zoom about its centre. The cell keeps its
 * size, as the printed cell does when the composer shrinks an invoice inside it.
 *
 * All papers are equally wide, so every cell of one grid and orientation has the same size: one
 * cell of each kind is measured, which keeps off-screen sheets out of layout (they are skipped
 * until scrolled into view). The height of a rendered sheet of each orientation is published to
 * the style sheet as the placeholder size of the skipped ones, so the scroll range stays right.
 * `only` limits the work to some of the cards (those of sheets just added).
 */
export function fitCards(root, zoom, only = root.querySelectorAll('.invoice-card')) {
  const cellSizes = new Map();
  const sheetHeights = new Map();
  const cards = [];
  for (const card of only) {
    const cell = card.parentElement;
    const paper = cell.parentElement.parentElement;
    const orientation = paper.dataset.orientation;
    const kind = `${cell.parentElement.className}|${orientation}`;
    if (!cellSizes.has(kind)) cellSizes.set(kind, { width: cell.clientWidth, height: cell.clientHeight });
    if (!sheetHeights.has(orientation)) sheetHeights.set(orientation, drawnSheetHeight(paper));
    const box = cellSizes.get(kind);
    if (box.width > 0 && box.height > 0) cards.push({ card, box });
  }
  for (const { card, box } of cards) {
    const size = fitCardSize(box.width, box.height, Number(card.dataset.aspectRatio));
    card.style.width = `${size.width}px`;
    card.style.height = `${size.height}px`;
    card.style.transform = `scale(${zoom})`;
  }
  for (const [orientation, height] of sheetHeights) {
    const name = `--sheet-height-${orientation}`;
    if (height > 0 && root.style.getPropertyValue(name) !== `${height}px`) root.style.setProperty(name, `${height}px`);
  }
  return cards.length;
}
