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
