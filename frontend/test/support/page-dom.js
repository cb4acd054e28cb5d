// Loads the real page markup into the test document (without running its script).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// Vitest runs from the frontend folder (its config lives there).
const INDEX_HTML = readFileSync(resolve(process.cwd(), 'index.html'), 'utf8');

export function loadPageMarkup(doc = document) {
  const body = INDEX_HTML.match(/<body>([\s\S]*)<\/body>/)[1].replace(/<script[\s\S]*?<\/script>/g, '');
  doc.body.innerHTML = body;
  return doc;
}

/** A stand-in for the host bridge that records every call in order. */
export function createFakeBridge({ operations = null, results = {}, failures = {}, maximised = false, testHooks = false } = {}) {
  const calls = [];
  const eventHandlers = new Map();
  const dropHandlers = [];
  const openHandlers = [];
  const state = { maximised };
  const bridge = {
    calls,
    state,
    bridgeReady: Promise.resolve(),
    hasOperation: (name) => (operations ? operations.includes(name) : true),
    testHooksEnabled: () => testHooks,
    callOperation: (name, ...args) => {
      calls.push(['call', name, args]);
      if (name in failures) return Promise.reject(new Error(failures[name]));
      return Promise.resolve(results[name] ?? null);
    },
    onBackendEvent: (name, handler) => {
      calls.push(['onBackendEvent', name]);
      eventHandlers.set(name, handler);
      return () => eventHandlers.delete(name);
    },
    onHostFileDrop: (handler) => {
      calls.push(['onHostFileDrop']);
      dropHandlers.push(handler);
      return () => {};
    },
    onHostOpenPaths: (handler) => {
      calls.push(['onHostOpenPaths']);
      openHandlers.push(handler);
      return () => {};
    },
    emit: (name, payload) => eventHandlers.get(name)?.(payload),
    open: (paths) => openHandlers.forEach((h) => h(paths)),
    drop: (x, y, paths) => dropHandlers.forEach((h) => h(x, y, paths)),
    hostWindow: {
      setAlwaysOnTop: (flag) => calls.push(['setAlwaysOnTop', flag]),
      toggleMaximise: () => {
        calls.push(['toggleMaximise']);
        state.maximised = !state.maximised;
        return Promise.resolve();
      },
      isMaximised: () => Promise.resolve(state.maximised),
      minimiseWindow: () => calls.push(['minimiseWindow']),
      startWindowDrag: () => calls.push(['startWindowDrag']),
      openExternalUrl: (url) => calls.push(['openExternalUrl', url]),
      quitApp: () => calls.push(['quitApp']),
      onMaximisedChange: () => () => {},
    },
  };
  return bridge;
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
