// Shares the main thread between the pages being drawn. pdf.js draws a page in slices of about
// 15 ms and asks before going on; here the slices of every page in progress follow one another
// within a task until it has used its budget, and the rest go on in a new task. So input, frames
// and the pane's other work get their turn between them, no task runs much past the budget, and
// no page waits for a display frame it does not need.

// Main-thread time the slices may take in one task: with the slice that overruns it (pdf.js stops
// after about 15 ms) and a busy machine's stalls, a task stays well under 50 ms.
export const SLICE_BUDGET_MS = 12;

export function createSliceScheduler({
  budgetMs = SLICE_BUDGET_MS,
  now = () => performance.now(),
  post = (run) => setTimeout(run, 0),
} = {}) {
  const waiting = []; // continuations, oldest first
  let budgetEnd = -Infinity;
  let posted = false;

  // Whatever still waits has a task coming: a page that finishes hands no turn on by itself.
  function runTask() {
    posted = false;
    budgetEnd = now() + budgetMs;
    waiting.shift()?.();
    if (waiting.length > 0) postTask();
  }

  function postTask() {
    if (posted) return;
    posted = true;
    post(runTask);
  }

  return {
    /**
     * `continueRendering` goes on drawing one page. It runs at once while this task has budget
     * left and no other page is waiting for its turn; otherwise after those, in a later task.
     */
    continueLater(continueRendering) {
      waiting.push(continueRendering);
      if (now() < budgetEnd) waiting.shift()();
      if (waiting.length > 0) postTask();
    },
    /** Continuations waiting for a task (for tests). */
    pending: () => waiting.length,
  };
}
