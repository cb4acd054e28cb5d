// The page's one door to the desktop host. Only this module touches the web
// channel: every bound operation, backend event, file drop and window request
// of the page goes through the functions below.
//
// Calls travel as JSON text over the channel. The host answers small results
// in the same message; a large result (a batch of loaded files as base64)
// waits in the host under a one-time token and is read from the app scheme
// with XMLHttpRequest, which is several times faster than the channel for big
// strings (fetch() cannot reach custom schemes in this engine).

const CHANNEL_SCRIPT = 'qrc:///qtwebchannel/qwebchannel.js';
const RESULT_PATH = '/__host/result/';

let host = null;
let operationNames = new Set();
let nextCallId = 1;
const pendingCalls = new Map();
const eventSubscriptions = new Map(); // event name -> Set of { handler }
const dropSubscriptions = new Set();
const maximisedSubscriptions = new Set();
const transportStats = { calls: 0, resultsViaScheme: 0 };

function loadChannelScript() {
  if (typeof window.QWebChannel === 'function') return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = CHANNEL_SCRIPT;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error('宿主通道脚本加载失败'));
    document.head.appendChild(script);
  });
}

function connectToHost() {
  const transport = typeof window !== 'undefined' && window.qt && window.qt.webChannelTransport;
  if (!transport) return Promise.reject(new Error('宿主通道不可用'));
  return loadChannelScript().then(
    () =>
      new Promise((resolve) => {
        // eslint-disable-next-line no-new
        new window.QWebChannel(transport, (channel) => {
          host = channel.objects.host;
          operationNames = new Set(host.operations || []);
          host.callFinished.connect(settleCall);
          host.backendEvent.connect(deliverEvent);
          host.filesDropped.connect((x, y, paths) => notifyAll(dropSubscriptions, x, y, Array.from(paths || [])));
          host.maximisedChanged.connect((maximised) => notifyAll(maximisedSubscriptions, Boolean(maximised)));
          resolve();
        });
      }),
  );
}

/** Settles once the channel is up and the host's operation list is known. */
export const bridgeReady = connectToHost();
// Outside the host (unit tests, a plain browser) nobody may be waiting yet;
// callers that do wait still see the rejection.
bridgeReady.catch(() => {});

function notifyAll(subscriptions, ...args) {
  for (const entry of Array.from(subscriptions)) {
    try {
      entry.handler(...args);
    } catch (error) {
      console.error('[bridge] 处理宿主消息失败:', error);
    }
  }
}

function subscribe(subscriptions, handler) {
  const entry = { handler };
  subscriptions.add(entry);
  return () => subscriptions.delete(entry);
}

function readParkedResult(token) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', RESULT_PATH + encodeURIComponent(token));
    request.responseType = 'text';
    request.onload = () => resolve(request.responseText);
    request.onerror = () => reject(new Error('读取调用结果失败'));
    request.send();
  });
}

function parseResult(text) {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error('调用结果格式错误');
  }
}

function settleCall(callId, ok, payload, token) {
  const pending = pendingCalls.get(callId);
  if (!pending) return;
  pendingCalls.delete(callId);
  if (!ok) {
    pending.reject(new Error(payload));
    return;
  }
  if (!token) {
    try {
      pending.resolve(parseResult(payload));
    } catch (error) {
      pending.reject(error);
    }
    return;
  }
  transportStats.resultsViaScheme += 1;
  readParkedResult(token)
    .then((text) => pending.resolve(parseResult(text)))
    .catch((error) => pending.reject(error));
}

function deliverEvent(name, payloadJson) {
  const subscriptions = eventSubscriptions.get(name);
  if (!subscriptions || subscriptions.size === 0) return;
  let payload = null;
  try {
    payload = payloadJson ? JSON.parse(payloadJson) : null;
  } catch {
    payload = null;
  }
  notifyAll(subscriptions, payload);
}

/** Whether the host offers the bound operation (meaningful after bridgeReady). */
export function hasOperation(name) {
  return operationNames.has(name);
}

/**
 * Calls a bound operation with positional JSON arguments. Resolves with its
 * result; rejects with an Error whose message is the backend's error text.
 */
export function callOperation(name, ...args) {
  return bridgeReady.then(
    () =>
      new Promise((resolve, reject) => {
        let argsJson;
        try {
          argsJson = JSON.stringify(args);
        } catch {
          reject(new Error('调用参数无法编码'));
          return;
        }
        const callId = nextCallId++;
        pendingCalls.set(callId, { resolve, reject });
        transportStats.calls += 1;
        host.call(callId, String(name), argsJson);
      }),
  );
}

/** Subscribes to a backend event by name; returns the unsubscribe function. */
export function onBackendEvent(name, handler) {
  if (!eventSubscriptions.has(name)) eventSubscriptions.set(name, new Set());
  return subscribe(eventSubscriptions.get(name), handler);
}

/** handler(x, y, paths) for files dropped anywhere on the window; returns the unsubscribe function. */
export function onHostFileDrop(handler) {
  return subscribe(dropSubscriptions, handler);
}

function callHost(method, ...args) {
  return bridgeReady.then(() => new Promise((resolve) => host[method](...args, resolve)));
}

function isWebAddress(url) {
  try {
    const parsed = new URL(String(url));
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

/** Window requests; each returns a promise. */
export const hostWindow = Object.freeze({
  setAlwaysOnTop: (flag) => callHost('setAlwaysOnTop', Boolean(flag)),
  toggleMaximise: () => callHost('toggleMaximise'),
  isMaximised: () => callHost('isMaximised').then(Boolean),
  minimiseWindow: () => callHost('minimiseWindow'),
  // Call from a mousedown on the title bar: the window manager takes the drag over.
  startWindowDrag: () => callHost('startWindowDrag').then(Boolean),
  // Only http(s) addresses are opened; anything else resolves false untouched.
  openExternalUrl: (url) => (isWebAddress(url) ? callHost('openExternalUrl', String(url)).then(Boolean) : Promise.resolve(false)),
  quitApp: () => callHost('quitApp'),
  onMaximisedChange: (handler) => subscribe(maximisedSubscriptions, handler),
});

// The hook for end-to-end tests: a second QWebChannel would take the page's
// channel over, so tests go through this module instead.
if (typeof window !== 'undefined') {
  Object.defineProperty(window, 'xhBridge', {
    value: Object.freeze({
      bridgeReady,
      callOperation,
      hasOperation,
      onBackendEvent,
      onHostFileDrop,
      hostWindow,
      transportStats: () => ({ ...transportStats }),
    }),
  });
}
