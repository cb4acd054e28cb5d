import { describe, expect, it, vi } from 'vitest';
import { createLimiter, runLimited } from '../../src/base/concurrency.js';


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

describe('createLimiter', () => {
  it('runs at most the limit at once, the rest in the order they came, whatever the outcome', async () => {
    const limiter = createLimiter(2);
    const started = [];
    const settle = new Map();
    const call = (name) => limiter.run(() => {
      started.push(name);
      return new Promise((resolve, reject) => settle.set(name, { resolve, reject }));
    });
    const results = ['a', 'b', 'c', 'd'].map((name) => call(name).then((v) => `ok ${v}`, (e) => `failed ${e.message}`));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual(['a', 'b']);
    expect(limiter.running()).toBe(2);

    // A failure frees its place as a success does.
    settle.get('b').reject(new Error('读取失败'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual(['a', 'b', 'c']);
    settle.get('a').resolve(1);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual(['a', 'b', 'c', 'd']);
    settle.get('c').resolve(3);
    settle.get('d').resolve(4);
    expect(await Promise.all(results)).toEqual(['ok 1', 'failed 读取失败', 'ok 3', 'ok 4']);
    expect(limiter.running()).toBe(0);
  });
});
