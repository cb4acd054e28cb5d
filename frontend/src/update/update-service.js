// The update check and dialog. The page asks once, after the first render, whether a newer version
// is offered; the dialog then shows the offer, the progress of a running update and its failure.
// While `updating` is true the page's main actions are locked (`isUpdateLocked`).

export const OFFER_MESSAGE_FALLBACK = '发现新版本，建议立即更新';
const TITLE = '发现新版本';
const FORCED_TITLE = '发现新版本（必须更新）';
const VERSION_FALLBACK = '--';
const CHANGELOG_FALLBACK = '暂无更新说明';
const PREPARING_PERCENTAGE = 3;
const PREPARING_TEXT = '正在准备更新';
const PROGRESS_TEXT_FALLBACK = '正在更新';
const FAILED_TEXT_FALLBACK = '更新失败，请稍后重试';
const START_FAILED_FALLBACK = '启动更新失败';
export const PROGRESS_TEXT_LIMIT = 60;

export function createUpdaterState() {
  return {
    forceUpdate: false,
    latestVersion: '',
    changelog: '',
    downloadUrl: '',
    message: '',
    updating: false,
    percentage: 0,
  };
}

/** True while an update runs: the shortcuts, intake, sorting and outputs then do nothing. */
export function isUpdateLocked(state) {
  return Boolean(state?.updater?.updating);
}

/** A text cut to its first 60 characters plus "…" when longer. Counts code points, so no emoji is split. */
export function clipProgressText(text) {
  const chars = Array.from(String(text));
  return chars.length > PROGRESS_TEXT_LIMIT ? `${chars.slice(0, PROGRESS_TEXT_LIMIT).join('')}…` : chars.join('');
}

/** A progress value held within 0 to 100; anything that is not a number counts as 0. */
export function clampPercentage(value) {
  const number = Number(value);
  if (Number.isNaN(number)) return 0;
  return Math.min(100, Math.max(0, number));
}

/** The whole percentage shown: nearest integer, halves upward. */
export function wholePercentage(value) {
  return Math.floor(clampPercentage(value) + 0.5);
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function nonEmptyMessage(payload, fallback) {
  const message = textOf(payload?.message);
  return message !== '' ? message : fallback;
}

/** The text of a refused start: the error's message, else its own text, else the fixed fallback. */
function startFailureText(error) {
  const message = textOf(error?.message);
  if (message !== '') return message;
  if (error === undefined || error === null || error instanceof Error) return START_FAILED_FALLBACK;
  let text = '';
  try {
    text = String(error);
  } catch {
    // An object that cannot be printed has no text either.
  }
  // A plain object prints as "[object Object]", which names nothing.
  return text !== '' && text !== '[object Object]' ? text : START_FAILED_FALLBACK;
}

export function createUpdaterService({ apis, elements, state }) {
  const updater = state.updater;

  function setButtonsEnabled(enabled) {
    elements.updateNowButton.disabled = !enabled;
    elements.updateLaterButton.disabled = !enabled;
  }

  function showLaterButton() {
    elements.updateLaterButton.hidden = updater.forceUpdate;
  }

  function showProgress(percentage, text) {
    const whole = wholePercentage(percentage);
    elements.updateModal.hidden = false;
    elements.updateProgressWrap.hidden = false;
    elements.updateProgressText.textContent = `${whole}% · ${clipProgressText(text)}`;
    elements.updateProgressBarInner.style.width = `${whole}%`;
  }

  function showOffer() {
    elements.updateTitle.textContent = updater.forceUpdate ? FORCED_TITLE : TITLE;
    elements.updateVersion.textContent = updater.latestVersion || VERSION_FALLBACK;
    elements.updateMessage.textContent = updater.message || OFFER_MESSAGE_FALLBACK;
    // Release notes are plain text; textContent keeps the service from injecting markup.
    elements.updateChangelog.textContent = updater.changelog || CHANGELOG_FALLBACK;
    showLaterButton();
    setButtonsEnabled(true);
    elements.updateProgressWrap.hidden = true;
    elements.updateModal.hidden = false;
  }

  async function bootstrapUpdateCheck() {
    let result;
    try {
      result = await apis.CheckAppUpdate();
    } catch (err) {
      console.warn('检查更新失败', err);
      return;
    }
    if (!result || result.hasUpdate !== true) return;
    updater.forceUpdate = Boolean(result.forceUpdate);
    updater.latestVersion = textOf(result.latestVersion);
    updater.changelog = textOf(result.changelog);
    updater.downloadUrl = textOf(result.downloadUrl);
    updater.message = textOf(result.message) || OFFER_MESSAGE_FALLBACK;
    showOffer();
  }

  function closeModal() {
    if (updater.forceUpdate) return;
    elements.updateModal.hidden = true;
  }

  async function startUpdate() {
    // A running update already owns the dialog; its button is disabled, this guards other callers.
    if (!updater.downloadUrl || updater.updating) return;
    updater.updating = true;
    setButtonsEnabled(false);
    showLaterButton();
    showProgress(PREPARING_PERCENTAGE, PREPARING_TEXT);
    try {
      // No arguments: the backend installs only the offer of its own check, whatever the page holds.
      await apis.StartAppUpdate();
    } catch (err) {
      updater.updating = false;
      setButtonsEnabled(true);
      showProgress(updater.percentage || 0, startFailureText(err));
    }
  }

  function applyProgress(payload) {
    updater.percentage = clampPercentage(payload?.percentage);
    showProgress(updater.percentage, nonEmptyMessage(payload, PROGRESS_TEXT_FALLBACK));
  }

  function applyFailed(payload) {
    updater.updating = false;
    setButtonsEnabled(true);
    showLaterButton();
    showProgress(updater.percentage || 0, nonEmptyMessage(payload, FAILED_TEXT_FALLBACK));
  }

  return {
    bootstrapUpdateCheck,
    closeModal,
    startUpdate,
    applyProgress,
    applyFailed,
  };
}
