import { describe, expect, it, vi } from 'vitest';
import { loadPageMarkup, settle } from './support/page-dom.js';

vi.mock('../src/bridge.js', async () => {
  const { createFakeBridge } = await import('./support/page-dom.js');
  const fake = createFakeBridge({ results: { GetAppVersion: '26.10.281404' } });
  return {
    bridgeReady: fake.bridgeReady,
    hasOperation: fake.hasOperation,
    callOperation: fake.callOperation,
    onBackendEvent: fake.onBackendEvent,
    onHostFileDrop: fake.onHostFileDrop,
    hostWindow: fake.hostWindow,
  };
});

describe('page entry', () => {
  it('starts the page on the bridge and offers the test hook', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    loadPageMarkup();
    await import('../src/main.js');
    await settle(10);
    expect(document.getElementById('topbar-version').textContent).toBe('v26.10.281404');
    expect(Object.keys(window.xhPage)).toEqual(['state', 'services', 'elements']);
    expect(window.xhPage.state.files).toEqual([]);
    expect(typeof window.xhPage.services.files.handleDroppedPaths).toBe('function');
  });
});
