import { describe, expect, it, vi } from 'vitest';
import { runLimited } from '../../src/page/concurrency.js';


describe('runLimited', () => {
  it('never has more than four in flight and claims in list order', async () => {
    const claimed = [];
    let inFlight = 0;
    let peak = 0;
    const resolvers = [];
    const work = runLimited(4, Array.from({ length: 10 }, (_, i) => i), (value) => {
      claimed.push(value);
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      return new Promise((resolve) => resolvers.push(() => { inFlight -= 1; resolve(); }));
    });
    await Promise.resolve();
    expect(claimed).toEqual([0, 1, 2, 3]);
    // Finish out of order: the next claims still follow the list.
    while (resolvers.length) {
      resolvers.splice(resolvers.length > 1 ? 1 : 0, 1)[0]();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await work;
    expect(claimed).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(peak).toBe(4);
  });

  it('starts no more workers than elements and ends on an empty list', async () => {
    const worker = vi.fn(async () => {});
    await runLimited(4, ['a', 'b'], worker);
    expect(worker.mock.calls.map(([value]) => value)).toEqual(['a', 'b']);
    await expect(runLimited(4, [], worker)).resolves.toBeUndefined();
  });
});
