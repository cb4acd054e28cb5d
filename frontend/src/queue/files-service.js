// Intake: the file picker and the window drop, the full-window drop overlay, turning loaded
// records into queue items and running their recognition, and emptying the queue. Records carry
// ids, names and media types only: the bytes stay in the backend, which reads them for
// recognition and composition, and the page fetches them by id in the rare case it needs them.
import { errorText } from '../base/errors.js';
import { mimeFromName } from '../base/bytes.js';
import { createQueueItem, queueKindOf } from './queue-model.js';
import { runRecognitionPasses } from './recognition.js';

export const NO_VALID_FILES = '未检测到有效发票文件，请重新上传！';

function carriesFiles(event) {
  const types = event?.dataTransfer?.types;
  return Boolean(types && Array.from(types).includes('Files'));
}

/**
 * The loaded files the records describe: those with a name and the backend's id (without an id
 * their bytes cannot be reached). A file's media type is the record's mimeType, the name's
 * extension only when the record has none.
 */
function recordsToSources(records) {
  const made = [];
  for (const record of records) {
    if (!record || !record.name || !record.id) continue;
    const name = String(record.name);
    made.push({ source: { name, type: record.mimeType ? String(record.mimeType) : mimeFromName(name) }, id: String(record.id) });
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

  async function openNativeFileDialog() {
    try {
      const records = await apis.OpenInvoiceFiles();
      const list = Array.isArray(records) ? records : [];
      const added = await addLoadedRecords(list);
      // A cancelled dialog returns nothing and says nothing.
      if (!added && list.length > 0) notice.warning(NO_VALID_FILES);
    } catch (err) {
      notice.error(errorText(err));
    }
  }

  async function handleDroppedPaths(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    // Passed on untrimmed: the backend trims them itself.
    const kept = paths.filter((path) => typeof path === 'string' && path.trim() !== '');
    if (kept.length === 0) return;
    try {
      const records = await apis.LoadInvoiceFiles(kept);
      if (!(await addLoadedRecords(records))) notice.warning(NO_VALID_FILES);
    } catch (err) {
      notice.error(errorText(err));
    }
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
