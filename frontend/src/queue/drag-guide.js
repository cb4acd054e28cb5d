// The one-time drag-order guide: whether the user has reordered rows before (remembered by the
// backend), and the nudge of the first row's drag handle until they have.

// Two nudges of the first row's drag handle; see queue.css.
export const GUIDE_NUDGE_MS = 1400;

export function createDragGuide({ apis, now = () => Date.now() }) {
  const guide = { done: false, loaded: false, hintShown: false, hintId: null, hintStart: 0 };

  return {
    /** Reads the remembered flag; a failed read counts as not done. */
    async load() {
      let done = false;
      try {
        done = Boolean(await apis.IsQueueDragGuideDone());
      } catch (err) {
        console.error('[queue] 读取新手引导状态失败:', err);
      }
      guide.done = done;
      guide.loaded = true;
      if (!done) guide.hintShown = false;
    },

    /** Remembers for good that the user has dragged a row. */
    markDone() {
      if (guide.done) return;
      guide.done = true;
      Promise.resolve()
        .then(() => apis.MarkQueueDragGuideDone())
        .catch((err) => console.error('[queue] 记录新手引导状态失败:', err));
    },

    isDone: () => guide.done,

    /** Whether the guide shows for a queue of `count` items. */
    isDue: (count) => guide.loaded && !guide.done && count >= 2,

    // The first-row nudge plays once after the flag is loaded; a row rebuilt while it plays takes
    // the animation over at the point it had reached.
    hintFor(item) {
      if (!guide.hintShown) {
        guide.hintShown = true;
        guide.hintId = item.localFileId;
        guide.hintStart = now();
        return { hint: true, hintOffsetMs: 0 };
      }
      const elapsed = now() - guide.hintStart;
      if (guide.hintId === item.localFileId && elapsed < GUIDE_NUDGE_MS) return { hint: true, hintOffsetMs: elapsed };
      return { hint: false };
    },
  };
}
