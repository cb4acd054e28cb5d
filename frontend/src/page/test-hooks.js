// Read-only windows into the page for the end-to-end harness, offered only when the host says
// the harness started it. Tests drive the page through its own services and its own bridge: a
// second web channel would silently take the page's channel over.

/** Defines `window.xhBridge` and `window.xhPage` when the bridge allows it; returns whether it did. */
export function exposeTestHooks(win, bridge, page) {
  if (!bridge.testHooksEnabled()) return false;
  Object.defineProperty(win, 'xhBridge', {
    value: Object.freeze({
      bridgeReady: bridge.bridgeReady,
      callOperation: bridge.callOperation,
      readInvoiceFile: bridge.readInvoiceFile,
      hasOperation: bridge.hasOperation,
      onBackendEvent: bridge.onBackendEvent,
      onHostFileDrop: bridge.onHostFileDrop,
      hostWindow: bridge.hostWindow,
      transportStats: bridge.transportStats,
    }),
  });
  Object.defineProperty(win, 'xhPage', {
    value: Object.freeze({ state: page.state, services: page.services, elements: page.elements }),
  });
  return true;
}
