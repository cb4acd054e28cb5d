// Intake: the file picker and the window drop, the full-window drop overlay, turning loaded
// records into queue items and running their recognition, and emptying the queue. Records carry
// ids, names and media types only: the bytes stay in the backend, which reads them for
// recognition and composition, and the page fetches them by id in the rare case it needs them.
import { errorText } from '../base/errors.js';
import { mimeFromName } from '../base/bytes.js';
import { createQueueItem, queueKindOf } from './queue-model.js';
import { runRecognitionPasses } from './recognition.js';
import { signatureFailed } from '../base/signature.js';

export const NO_VALID_FILES = '未检测到有效发票文件，请重新上传！';
export const FAILED_FILES_PREFIX = '以下文件无法导入：';
// A list of failures takes longer to read than a short notice.
const FAILED_FILES_LIFETIME = 8000;
// Named one by one up to this many; the rest are counted.
const FAILED_FILES_NAMED = 5;
// OFD files cost a worker's rendering each, so they are loaded in calls of
// their own, at most this many, and their rows appear as each call returns
// while the PDFs and images of the same drop are queued at once.
const OFD_LOAD_CALLS = 8;

/** The files a load could not take: the backend answers them as {name, error}, without an id. */
export function failuresOf(answer) {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((entry) => entry && !entry.id && typeof entry.error === 'string' && entry.error !== '')
    .map((entry) => ({ name: String(entry.name ?? ''), error: entry.error }));
}

/** "N 张发票的电子签名校验未通过" for a batch with files modified or invalid since signing; '' otherwise. */
export function signatureFailuresText(items) {
  const failed = items.filter(signatureFailed).length;
  return failed > 0 ? `${failed} 张发票的电子签名校验未通过` : '';
}
// Long enough to be read: it is the one word on what may be a forged invoice.
const SIGNATURE_NOTICE_LIFETIME = 8000;

/** "以下文件无法导入：a.ofd（OFD解析失败: …）；b.pdf（…）", the first few named, the others counted. */
export function failedFilesText(failures) {
  if (failures.length === 0) return '';
  const named = failures.slice(0, FAILED_FILES_NAMED).map(({ name, error }) => `${name}（${error}）`);
  const rest = failures.length - named.length;
  return FAILED_FILES_PREFIX + named.join('；') + (rest > 0 ? `；另有 ${rest} 个文件` : '');
}

/**
 * The calls a drop's paths are loaded in: everything but OFD files and ZIP archives in one call (in
 * their order; folders among them), then each archive in a call of its own (its OFD entries are
 * rendered there), then the OFD files, one per call or, when there are many, spread over
 * OFD_LOAD_CALLS calls.
 */
export function loadGroups(paths) {
  const isOfd = (path) => /\.ofd$/i.test(path.trim());
  const isZip = (path) => /\.zip$/i.test(path.trim());
  const plain = paths.filter((path) => !isOfd(path) && !isZip(path));
  const ofds = paths.filter(isOfd);
  const groups = plain.length > 0 ? [plain] : [];
  for (const archive of paths.filter(isZip)) groups.push([archive]);
  const size = Math.max(1, Math.ceil(ofds.length / OFD_LOAD_CALLS));
  for (let i = 0; i < ofds.length; i += size) groups.push(ofds.slice(i, i + size));
  return groups;
}

function carriesFiles(event) {
  const types = event?.dataTransfer?.types;
  return Boolean(types && Array.from(types).includes('Files'));
}

/**
 * The loaded files the records describe: those with a name and the backend's id (without an id
 * their bytes cannot be reached). A file's media type is the record's mimeType, the name's
 * extension only when the record has none. An archive's entry may name the same invoice's other
 * formats beside it ("OFD", "XML").
 */
function recordsToSources(records) {
  const made = [];
  for (const record of records) {
    if (!record || !record.name || !record.id) continue;
    const name = String(record.name);
    const source = { name, type: record.mimeType ? String(record.mimeType) : mimeFromName(name) };
    if (Array.isArray(record.otherFormats)) source.otherFormats = record.otherFormats.map(String);
    made.push({ source, id: String(record.id) });
  }
  return made;
}

export function createFilesService({ state, elements, apis, deps, notice, queue, bus }) {
  let dragDepth = 0;
  let overlayShown = false;
  // Batches whose recognition still runs; clearing the queue forgets them.
  const activeBatches = new Set();

  function setOnTop(flag) {
    const logFailure = (err) => console.error('[files] 切换窗口置顶失败:', err);
    try {
      Promise.resolve(apis.setAlwaysOnTop(flag)).catch(logFailure);
    } catch (err) {
      logFailure(err);
    }
  }

  function showOverlay() {
    overlayShown = true;
    elements.globalDropOverlay.hidden = false;
    setOnTop(true);
  }

  function resetDropOverlay() {
    dragDepth = 0;
    overlayShown = false;
    elements.globalDropOverlay.hidden = true;
    setOnTop(false);
  }

  async function addLoadedRecords(records) {
    const made = recordsToSources(Array.isArray(records) ? records : []);
    if (made.length === 0) return false;

    const items = made.filter(({ source }) => queueKindOf(source.type) !== '').map(({ source, id }) => createQueueItem(source, id));
    const batch = {};
    if (items.length > 0) activeBatches.add(batch);
    state.isUploading = activeBatches.size > 0;
    queue.addItems(items);

    await runRecognitionPasses({ state, apis, deps }, items, {
      onPages: () => queue.scheduleQueueRender(),
      onRecognized: () => {
        queue.renderUploadState();
        queue.scheduleQueueRender();
      },
    });

    // The print ledger looks the whole batch up at once, now that it is read.
    bus?.emit('queue:recognized', items);
    // Another batch may still be reading; the export stays off until the last one is done.
    activeBatches.delete(batch);
    state.isUploading = activeBatches.size > 0;
    queue.finishBatch();
    return true;
  }

  // Queues the good records of one load's answer; settles once they are recognised. A failure
  // after the load (in recognition) is shown on its own and never stops the other calls of a drop.
  function queueAnswer(answer) {
    return addLoadedRecords(Array.isArray(answer) ? answer : []).catch((err) => notice.error(errorText(err)));
  }

  // One notice for a whole drop or pick: each failed call's message, the files that could not be
  // loaded with their reasons, or, when nothing at all came of it, that no invoice was found.
  function reportOutcome({ answers, errors }) {
    for (const message of errors) notice.error(message);
    const failures = answers.flatMap(failuresOf);
    if (failures.length > 0) notice.error(failedFilesText(failures), FAILED_FILES_LIFETIME);
    const queued = answers.some((answer) => recordsToSources(Array.isArray(answer) ? answer : []).length > 0);
    if (!queued && errors.length === 0 && failures.length === 0) notice.warning(NO_VALID_FILES);
  }

  // One notice for a whole drop or pick, once all its files are read: how many failed their
  // signature check. The items are found by the backend ids the load answered.
  function reportSignatures(answers) {
    const ids = new Set(answers.flatMap((answer) => recordsToSources(Array.isArray(answer) ? answer : [])).map(({ id }) => id));
    const text = signatureFailuresText(state.queueItems.filter((item) => ids.has(item.backendFileId)));
    if (text) notice.error(text, SIGNATURE_NOTICE_LIFETIME);
  }

  async function openNativeFileDialog() {
    let answer;
    try {
      answer = await apis.OpenInvoiceFiles();
    } catch (err) {
      notice.error(errorText(err));
      return;
    }
    // A cancelled dialog returns nothing and says nothing.
    if (!Array.isArray(answer) || answer.length === 0) return;
    const recognised = queueAnswer(answer);
    reportOutcome({ answers: [answer], errors: [] });
    await recognised;
    reportSignatures([answer]);
  }

  async function handleDroppedPaths(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    // Passed on untrimmed: the backend trims them itself.
    const kept = paths.filter((path) => typeof path === 'string' && path.trim() !== '');
    if (kept.length === 0) return;
    const recognitions = [];
    // Each call's rows are queued as soon as it returns; the notice waits for every call.
    const results = await Promise.all(loadGroups(kept).map((group) => Promise.resolve()
      .then(() => apis.LoadInvoiceFiles(group))
      .then(
        (answer) => {
          recognitions.push(queueAnswer(answer));
          return { answer };
        },
        (err) => ({ error: errorText(err) }),
      )));
    const answers = results.filter((result) => 'answer' in result).map((result) => result.answer);
    reportOutcome({ answers, errors: results.filter((result) => 'error' in result).map((result) => result.error) });
    await Promise.all(recognitions);
    reportSignatures(answers);
  }

  function clearFiles() {
    state.queueItems = [];
    state.isRecognizing = false;
    state.isUploading = false;
    activeBatches.clear();
    Promise.resolve()
      .then(() => apis.ClearFileCache())
      .catch((err) => console.error('[files] 清空文件缓存失败:', err));
    queue.refresh();
  }

  return {
    openNativeFileDialog,
    handleDroppedPaths,
    addLoadedRecords,
    clearFiles,
    handleHostDrop(_x, _y, paths) {
      resetDropOverlay();
      return handleDroppedPaths(paths);
    },
    handleDragEnter(event) {
      if (!carriesFiles(event)) return;
      dragDepth += 1;
      if (dragDepth === 1) showOverlay();
    },
    handleDragOver(event) {
      if (carriesFiles(event)) event.preventDefault();
    },
    handleDragLeave() {
      dragDepth -= 1;
      if (dragDepth > 0) return;
      dragDepth = 0;
      // Row drags of the queue end up here too; only a shown overlay has a window to release.
      if (overlayShown) resetDropOverlay();
    },
    resetDropOverlay,
  };
}
