// The page object of the program's page for end-to-end tests: every selector the tests use is
// named here once, and every step that waits does so for a condition in the page. `waitX` returns
// what it waited for or fails with a timeout; `getX` reads the page as it is now and may return
// nothing.

export const SELECTORS = Object.freeze({
  queue: '#queue',
  rows: '#queue .queue-row',
  emptyQueue: '#queue .queue-empty',
  rowError: '.queue-row-error',
  guideHint: '#queue .is-guide-hint',
  dragHint: '.queue-drag-hint',
  tab: (filter) => `.invoice-tab[data-filter="${filter}"]`,
  tabCounts: ['file-count', 'dedup-count', 'unrecognized-count'],
  summaryGroup: '.summary-group',
  summaryExtra: '#summary-extra',
  summaryProgress: '#summary-progress',
  summaryDuplicate: '#summary-duplicate',
  recognizedAmount: '#recognized-amount',
  // The print ledger in the queue
  rowName: '.queue-cell--name',
  printedBadge: '.queue-printed',
  printedBeforeSummary: '#printed-before-summary',
  unprintedCount: '#unprinted-count',
  clearButton: '#clear-button',
  outputButtons: ['download-button', 'print-button', 'export-data-button'],
  downloadButton: '#download-button',
  printButton: '#print-button',
  exportButton: '#export-data-button',
  dropOverlay: '#global-drop-overlay',
  sortTrigger: '.custom-select-trigger--sort',
  layoutTrigger: '.layout-select-wrap .custom-select-trigger',
  openOption: (value) => `.custom-select-options.is-open .custom-select-option[data-value="${value}"]`,
  placementSelect: '#unrecognized-placement',
  sortSelect: '#sort-field',
  pageList: '#page-list',
  sheets: '#page-list .preview-sheet',
  previewBox: '.preview-box',
  previewCard: '.preview-card',
  pageCount: '#page-count',
  zoomText: '#zoom-text',
  zoomOut: '#zoom-out',
  zoomIn: '#zoom-in',
  fitToggle: '#fit-toggle',
  notice: (kind) => `#global-notice-host .global-notice--${kind}`,
  anyNotice: '#global-notice-host .global-notice',
  noticeHost: '#global-notice-host',
  // Window chrome
  workspace: '#workspace',
  frame: '.app-frame',
  topbar: '.app-topbar',
  topbarTitle: '.app-topbar-title',
  topbarLogo: '.app-topbar-logo',
  topbarRight: '.app-topbar-right',
  version: '#topbar-version',
  moreServicesButton: '#more-services-btn',
  wishEntryButton: '#dropdown-wish-btn',
  windowButtons: '.window-btn',
  minimiseButton: '#window-minimise-btn',
  maximiseButton: '#window-maximise-btn',
  closeButton: '#window-close-btn',
  emptyQueueTitle: '.queue-empty-title',
  customSelects: '.custom-select',
  // Wish and update dialogs
  wishModal: '#wish-modal',
  wishFeatureInput: '#wish-feature-input',
  wishPhoneInput: '#wish-phone-input',
  wishSubmitButton: '#wish-submit-btn',
  wishCancelButton: '#wish-cancel-btn',
  wishErrorText: '#wish-error-text',
  updateModal: '#update-modal',
  updateTitle: '#update-title',
  updateVersion: '#update-version',
  updateMessage: '#update-message',
  updateChangelog: '#update-changelog',
  updateProgressWrap: '#update-progress-wrap',
  updateProgressText: '#update-progress-text',
  updateProgressBar: '#update-progress-bar-inner',
  updateLaterButton: '#update-later-btn',
  updateNowButton: '#update-now-btn',
});

const json = (value) => JSON.stringify(value);

export class InvoicePage {
  constructor(host) {
    this.host = host;
  }

  evaluate(expression) {
    return this.host.evaluate(expression);
  }

  /** Waits until the page's hooks are there and the empty queue is drawn. */
  waitReady() {
    return this.host.waitForFunction(`window.xhPage && !!document.querySelector(${json(SELECTORS.emptyQueue)})`, { timeout: 30000 });
  }

  /** Loads paths as a drop does and waits until the batch is recognised and sorted. */
  dropPaths(paths) {
    return this.evaluate(`window.xhPage.services.files.handleDroppedPaths(${json(paths)}).then(() => true)`);
  }

  /**
   * Starts from an empty queue with the default tab, sort rule and placement: every test that
   * uses the queue sets it up this way, whatever ran before.
   */
  async resetQueue() {
    await this.evaluate(`(() => {
      const { services, state, elements } = window.xhPage;
      services.files.clearFiles();
      for (const [select, value] of [[elements.sortField, 'date-only'], [elements.unrecognizedPlacement, 'bottom']]) {
        select.value = value;
        select.dispatchEvent(new Event('change'));
      }
      services.queue.selectFilter('all');
      return state.queueItems.length;
    })()`);
    await this.host.waitForFunction(`!!document.querySelector(${json(SELECTORS.emptyQueue)}) && !xhPage.state.isUploading`);
  }

  /** The rows as [order, name, type, number, date, amount, status] (the 类别 cell and the 签名 badge aside: getSignatureBadges); [] for an empty queue. */
  getRows() {
    return this.evaluate(`Array.from(document.querySelectorAll(${json(SELECTORS.rows)}), (row) => Array.from(row.querySelectorAll('.queue-cell:not(.queue-cell--signature):not(.queue-cell--category)'), (cell) => cell.textContent).slice(0, 7))`);
  }

  /** Each row's signature badge as [name, label, hover text]; label and hover '' where the file was not checked. */
  getSignatureBadges() {
    return this.evaluate(`Array.from(document.querySelectorAll(${json(SELECTORS.rows)}), (row) => {
      const badge = row.querySelector('.queue-cell--signature .queue-signature');
      return [row.querySelector('.queue-cell--name').title, badge?.getAttribute('aria-label') ?? '', badge?.dataset.tip ?? ''];
    })`);
  }

  async getRowNames() {
    return (await this.getRows()).map((cells) => cells[1]);
  }

  /** Waits until the table shows `count` rows and returns them. */
  async waitRows(count) {
    await this.host.waitForFunction(`document.querySelectorAll(${json(SELECTORS.rows)}).length === ${count}`);
    return this.getRows();
  }

  /** The error line under row `index`, or null. */
  getRowError(index) {
    return this.evaluate(`document.querySelectorAll(${json(SELECTORS.rows)})[${index}]?.querySelector(${json(SELECTORS.rowError)})?.textContent ?? null`);
  }

  getRowClassFlags(className) {
    return this.evaluate(`Array.from(document.querySelectorAll(${json(SELECTORS.rows)}), (row) => row.classList.contains(${json(className)}))`);
  }

  /** The queue items as the page holds them, reduced by `select` (a page-side function text). */
  getItems(select = 'item => item') {
    return this.evaluate(`window.xhPage.state.queueItems.map(${select})`);
  }

  /** The list the queue currently shows under its tab, reduced by `select`. */
  getVisibleItems(select = 'item => item') {
    return this.evaluate(`window.xhPage.services.queue.visibleItems().map(${select})`);
  }

  getState(path) {
    return this.evaluate(`window.xhPage.state.${path}`);
  }

  getTabCounts() {
    return this.evaluate(`${json(SELECTORS.tabCounts)}.map((id) => document.getElementById(id).textContent)`);
  }

  getSummaryText() {
    return this.evaluate(`document.querySelector(${json(SELECTORS.summaryGroup)}).innerText.replace(/\\s+/g, '')`);
  }

  getText(selector) {
    return this.evaluate(`document.querySelector(${json(selector)})?.textContent ?? null`);
  }

  isHidden(selector) {
    return this.evaluate(`document.querySelector(${json(selector)}).hidden`);
  }

  hasClass(selector, className) {
    return this.evaluate(`document.querySelector(${json(selector)}).classList.contains(${json(className)})`);
  }

  exists(selector) {
    return this.evaluate(`!!document.querySelector(${json(selector)})`);
  }

  getOutputButtonsDisabled() {
    return this.evaluate(`${json(SELECTORS.outputButtons)}.map((id) => document.getElementById(id).disabled)`);
  }

  /** Clicks a filter tab and waits until it is the active one. */
  async selectTab(filter) {
    await this.host.click(SELECTORS.tab(filter));
    await this.host.waitForFunction(`xhPage.state.queueFilter === ${json(filter)}`);
  }

  /** Chooses a sort rule through the custom select and waits until the select holds it. */
  async chooseSort(value) {
    await this.host.click(SELECTORS.sortTrigger);
    await this.host.waitForFunction(`!!document.querySelector(${json(SELECTORS.openOption(value))})`);
    await this.host.click(SELECTORS.openOption(value));
    await this.host.waitForFunction(`document.querySelector(${json(SELECTORS.sortSelect)}).value === ${json(value)}`);
  }

  /** Sets where unrecognised files go, as a change of the native select does. */
  setPlacement(value) {
    return this.evaluate(`(() => { const select = document.querySelector(${json(SELECTORS.placementSelect)}); select.value = ${json(value)}; select.dispatchEvent(new Event('change')); return true; })()`);
  }

  /** Chooses a layout through the custom select and waits until the preview has it. */
  async chooseLayout(mode) {
    await this.host.click(SELECTORS.layoutTrigger);
    await this.host.waitForFunction(`!!document.querySelector(${json(SELECTORS.openOption(mode))})`);
    await this.host.click(SELECTORS.openOption(mode));
    await this.host.waitForFunction(`xhPage.state.layoutMode === ${json(mode)}`);
  }

  /** Waits until the preview draws `count` sheets and the cards are fitted. */
  async waitSheets(count) {
    await this.host.waitForFunction(`document.querySelectorAll(${json(SELECTORS.sheets)}).length === ${count}
      && Array.from(document.querySelectorAll('#page-list .invoice-card')).every((card) => card.style.width !== '')`);
    await this.nextFrame();
  }

  /** Clicks a zoom control and waits until the zoom text shows the new value. */
  async zoom(control) {
    const before = await this.getText(SELECTORS.zoomText);
    await this.host.click(control);
    await this.host.waitForFunction(`document.querySelector(${json(SELECTORS.zoomText)}).textContent !== ${json(before)}`);
    await this.nextFrame();
  }

  /** Whether the workspace follows a maximised window. */
  isMaximised() {
    return this.hasClass(SELECTORS.workspace, 'is-maximized');
  }

  /** Waits until the workspace shows the window as maximised (true) or not (false). */
  waitMaximised(flag) {
    return this.host.waitForFunction(`${flag ? '' : '!'}document.querySelector(${json(SELECTORS.workspace)}).classList.contains('is-maximized')`);
  }

  /** The scale the page fit gave the frame (1 when it fits unscaled). */
  async getFrameScale() {
    return Number(await this.evaluate(`document.querySelector(${json(SELECTORS.frame)}).dataset.scale`));
  }

  /** Waits until the page fit has scaled the frame to `scale` (within 1e-9). */
  waitFrameScale(scale) {
    return this.host.waitForFunction(`Math.abs(document.querySelector(${json(SELECTORS.frame)}).dataset.scale - ${scale}) < 1e-9`, { timeout: 5000 });
  }

  /** Resolves after the page has drawn its next frame. */
  nextFrame() {
    return this.evaluate('new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(true), 0)))');
  }

  /** The texts of the notices of a kind now shown ([] when none). */
  getNotices(kind) {
    return this.evaluate(`Array.from(document.querySelectorAll(${json(SELECTORS.notice(kind))}), (n) => n.textContent)`);
  }

  /** Waits for a notice of the kind whose text passes `test` (a page-side function text); returns its text. */
  waitNotice(kind, test) {
    return this.host.waitForFunction(`Array.from(document.querySelectorAll(${json(SELECTORS.notice(kind))}), (n) => n.textContent).find(${test})`);
  }
}
