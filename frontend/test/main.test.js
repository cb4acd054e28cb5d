import { describe, expect, it, vi } from 'vitest';
import { loadPageMarkup, settle } from './support/page-dom.js';

// The entry creates its bridge through the factory; here the factory hands out a fake host's
// bridge that did not come from the test harness.
vi.mock('../src/bridge.js', async () => {
  const { createFakeBridge } = await import('./support/page-dom.js');
  return { createBridge: () => createFakeBridge({ results: { GetAppVersion: '26.10.281404' }, testHooks: false }) };
});

describe('page entry', () => {
  it('starts the page on its bridge and offers no test hooks outside the harness', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    loadPageMarkup();
    await import('../src/main.js');
    await settle(10);
    expect(document.getElementById('topbar-version').textContent).toBe('v26.10.281404');
    // Sort, kind and category filters and layout, and the five group layouts of 按种类分组.
    expect(document.querySelectorAll('.custom-select')).toHaveLength(9);
    expect('xhPage' in window).toBe(false);
    expect('xhBridge' in window).toBe(false);
  });
});
