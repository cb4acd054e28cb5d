// The reimbursement summary's real pages on the preview's summary sheets. The backend draws the
// summary of the request the outputs would send (`RenderSummarySheets`) and keeps the PDF in its
// file cache; its bytes come from the app scheme like an invoice's and pdf.js draws each page over
// the sheet's card. Asked for again a moment after the list or its rows last changed, in the
// background: the queue never waits for it, and an answer overtaken by a newer request is dropped.

export const SUMMARY_DEBOUNCE_MS = 300;
// Width in device pixels the pages are drawn at: sharp on a large pane, cheap to redraw.
const MIN_WIDTH = 600;
const MAX_WIDTH = 1600;
const A4_RATIO = 842 / 595;
const SUMMARY_SHEET = '.preview-summary-sheet';
export const SUMMARY_CANVAS = 'summary-page-canvas';

/**
 * `renderSummary(request)` resolves to `{ fileId, sheets }`; `renderPage(unit, size)` draws a
 * page of a PDF item as the pane's page renderer does. `refresh(request)` asks for the summary of
 * `request` (null: none wanted) and `attach()` puts the pages drawn so far onto the summary sheets
 * the list shows now (after the list was drawn again).
 */
export function createSummaryPages({ list, win, renderSummary, renderPage, debounceMs = SUMMARY_DEBOUNCE_MS, onDrawn = () => {} }) {
  let timer = null;
  let round = 0;
  let wantedKey = null;
  let drawnKey = null;
  let canvases = [];

  function sheets() {
    return Array.from(list.querySelectorAll(`:scope > ${SUMMARY_SHEET}`));
  }

  function attach() {
    sheets().forEach((sheet, index) => {
      const paper = sheet.querySelector('.a4-paper');
      const canvas = canvases[index];
      if (!paper || !canvas || canvas.parentElement === paper) return;
      paper.querySelector(`.${SUMMARY_CANVAS}`)?.remove();
      paper.appendChild(canvas);
      paper.classList.add('has-summary-page');
    });
  }

  function drawWidth() {
    const paper = list.querySelector(`${SUMMARY_SHEET} .a4-paper`);
    const shown = paper ? paper.getBoundingClientRect().width * (win.devicePixelRatio || 1) : 0;
    return Math.round(Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, shown)));
  }

  async function load(request, key, mine) {
    const answer = await renderSummary(request);
    if (mine !== round) return;
    const count = Number.isInteger(answer?.sheets) ? answer.sheets : 0;
    if (typeof answer?.fileId !== 'string' || count < 1) throw new Error('报销汇总表结果无效');
    const file = { kind: 'pdf', backendFileId: answer.fileId, localFileId: answer.fileId, name: '报销汇总表.pdf', mimeType: 'application/pdf' };
    const width = drawWidth();
    const size = { width, height: Math.round(width * A4_RATIO), turn: 0 };
    const drawn = await Promise.all(Array.from({ length: count }, (_, i) => renderPage({ file, page: { pageNo: i + 1 } }, size)));
    if (mine !== round) return;
    for (const canvas of drawn) canvas.classList.add(SUMMARY_CANVAS);
    canvases = drawn;
    drawnKey = key;
    attach();
    onDrawn(count);
  }

  return {
    attach,
    refresh(request) {
      const key = request ? JSON.stringify(request) : null;
      if (key === wantedKey) {
        attach();
        return;
      }
      wantedKey = key;
      round += 1;
      if (timer !== null) win.clearTimeout(timer);
      timer = null;
      if (key === null) {
        canvases = [];
        drawnKey = null;
        return;
      }
      if (key === drawnKey) return;
      const mine = round;
      timer = win.setTimeout(() => {
        timer = null;
        load(request, key, mine).catch((err) => {
          // Tried again with the next change; the cards stay meanwhile.
          if (mine === round) wantedKey = null;
          console.warn('[报销汇总表预览失败]', err?.message ?? String(err));
        });
      }, debounceMs);
    },
    /** The summary drawn on the sheets now, for tests: its page count, 0 when none. */
    drawnPages: () => canvases.length,
  };
}
