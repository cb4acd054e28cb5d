import { describe, expect, it } from 'vitest';
import { createSliceScheduler } from '../../src/preview/render-slices.js';

/** A scheduler on a hand-moved clock whose posted tasks run only when the test says. */
function manualScheduler(budgetMs = 20) {
  let time = 0;
  const tasks = [];
  const scheduler = createSliceScheduler({ budgetMs, now: () => time, post: (run) => tasks.push(run) });
  return {
    scheduler,
    tasks,
    advance: (ms) => { time += ms; },
    runTask: () => tasks.shift()(),
  };
}

describe('sharing the main thread between pages being drawn', () => {
  it('goes on at once while the task has budget, then in a new task, pages taking turns', () => {
    const { scheduler, tasks, advance, runTask } = manualScheduler();
    const ran = [];
    const slice = (name) => () => ran.push(name);

    // Outside any task of its own the first request waits for one.
    scheduler.continueLater(slice('a1'));
    expect(ran).toEqual([]);
    expect(tasks).toHaveLength(1);
    scheduler.continueLater(slice('b1'));
    expect(tasks).toHaveLength(1); // one task serves every waiting page

    runTask();
    expect(ran).toEqual(['a1']);
    // a1 took 8 ms and asks to go on: b1 waited longer and goes first, in the same task.
    advance(8);
    scheduler.continueLater(slice('a2'));
    expect(ran).toEqual(['a1', 'b1']);
    // b1 used up the budget: a2 waits for the next task.
    advance(15);
    scheduler.continueLater(slice('b2'));
    expect(ran).toEqual(['a1', 'b1']);
    expect(scheduler.pending()).toBe(2);

    runTask();
    expect(ran).toEqual(['a1', 'b1', 'a2']);
    expect(tasks).toHaveLength(1); // b2 still has a task coming
    runTask();
    expect(ran).toEqual(['a1', 'b1', 'a2', 'b2']);
    expect(scheduler.pending()).toBe(0);
    expect(tasks).toHaveLength(0);
  });

  it('leaves no page waiting when the page before it finishes without asking again', () => {
    const { scheduler, tasks, runTask } = manualScheduler();
    const ran = [];
    scheduler.continueLater(() => ran.push('last slice of a'));
    scheduler.continueLater(() => ran.push('b'));
    runTask(); // a finishes here and never calls back
    expect(ran).toEqual(['last slice of a']);
    expect(tasks).toHaveLength(1);
    runTask();
    expect(ran).toEqual(['last slice of a', 'b']);
  });
});
