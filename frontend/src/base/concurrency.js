// Bounded concurrency for batches of page-side work.

/**
 * Runs `worker` over the list with at most `limit` calls pending: each runner claims the next
 * unclaimed element in list order until none is left. Resolves when every runner has stopped.
 */
export async function runLimited(limit, list, worker) {
  let next = 0;
  const runner = async () => {
    while (next < list.length) {
      const index = next;
      next += 1;
      await worker(list[index], index);
    }
  };
  const count = Math.min(limit, list.length);
  await Promise.all(Array.from({ length: count }, runner));
}

/**
 * A gate for calls that come one by one: `run(task)` starts `task()` at once while fewer than
 * `limit` are pending, otherwise when an earlier one settles, in the order they came. Resolves or
 * rejects as the task does.
 */
export function createLimiter(limit) {
  const queue = [];
  let running = 0;
  function startNext() {
    while (running < limit && queue.length > 0) {
      const { task, resolve, reject } = queue.shift();
      running += 1;
      Promise.resolve()
        .then(task)
        .then(resolve, reject)
        .finally(() => {
          running -= 1;
          startNext();
        });
    }
  }
  return {
    run(task) {
      return new Promise((resolve, reject) => {
        queue.push({ task, resolve, reject });
        startNext();
      });
    },
    /** Calls started and not yet settled. */
    running: () => running,
  };
}
