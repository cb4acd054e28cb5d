import { describe, expect, it } from 'vitest';
import { createBridge } from '../../src/bridge.js';
import { exposeTestHooks } from '../../src/page/test-hooks.js';
import { createFakeHost } from '../support/fake-host.js';

async function readyBridge(testHooks) {
  const bridge = createBridge({ connect: async () => createFakeHost({ testHooks }) });
  await bridge.bridgeReady;
  return bridge;
}

describe('exposeTestHooks', () => {
  const page = { state: { queueItems: [] }, services: { files: {} }, elements: { queue: null }, apis: {} };

  it('offers nothing unless the host was started by the harness', async () => {
    for (const testHooks of [false, undefined]) {
      const win = {};
      expect(exposeTestHooks(win, await readyBridge(testHooks), page)).toBe(false);
      expect(Object.keys(win)).toEqual([]);
      expect('xhPage' in win || 'xhBridge' in win).toBe(false);
    }
  });

  it('offers the page parts and the bridge, read-only, under the harness', async () => {
    const win = {};
    const bridge = await readyBridge(true);
    expect(exposeTestHooks(win, bridge, page)).toBe(true);
    expect(Object.keys(win.xhPage)).toEqual(['state', 'services', 'elements']);
    expect(win.xhPage.state).toBe(page.state);
    expect(Object.isFrozen(win.xhPage)).toBe(true);
    expect(win.xhBridge.callOperation).toBe(bridge.callOperation);
    expect(win.xhBridge.readInvoiceFile).toBe(bridge.readInvoiceFile);
    expect(win.xhBridge.transportStats()).toEqual({ calls: 0, resultsViaScheme: 0, filesRead: 0 });
    expect(() => {
      'use strict';
      win.xhPage = null;
    }).toThrow(TypeError);
  });
});
