// The page's one door to the desktop host. Only this module touches the web
// channel: every bound operation, backend event, file drop and window request
// of the page goes through the bridge that `createBridge` makes.
//
// Calls travel as JSON text over the channel. The host answers small results
// in the same message; a large result (the records of a big batch) waits in
// the host under a one-time token and is read from the app scheme with
// XMLHttpRequest, which is several times faster than the channel for big
// strings (fetch() cannot reach custom schemes in this engine). The bytes of a
// loaded invoice file never travel with a call: the page reads them by the
// file's id from the app scheme, as binary, only when it needs them.
//
// Nothing connects on import: the page entry creates the one bridge, and unit
// tests create theirs against a fake host object.

const CHANNEL_SCRIPT = 'qrc:///qtwebchannel/qwebchannel.js';
const RESULT_PATH = '/__host/result/';
const FILE_PATH = '/__host/file/';
export const FILE_READ_FAILED = '读取发票文件失败';

function loadChannelScript(win) {
  if (typeof win.QWebChannel === 'function') return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = win.document.createElement('script');
    script.src = CHANNEL_SCRIPT;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error('宿主通道脚本加载失败'));
    win.document.head.appendChild(script);
  });
}

/** The host object of the page's web channel; only one channel may ever be opened on the page. */
export function connectWebChannel(win = globalThis.window) {
  const transport = win?.qt?.webChannelTransport;
  if (!transport) return Promise.reject(new Error('宿主通道不可用'));
  return loadChannelScript(win).then(
    () =>
      new Promise((resolve) => {
        // eslint-disable-next-line no-new
        new win.QWebChannel(transport, (channel) => resolve(channel.objects.host));
      }),
  );
}

/** The text of a result parked in the host under `token`, read from the app scheme. */
export function readParkedResultByXhr(token, XHR = globalThis.XMLHttpRequest) {
  return new Promise((resolve, reject) => {
    const request = new XHR();
    request.open('GET', RESULT_PATH + encodeURIComponent(token));
    request.responseType = 'text';
    request.onload = () => resolve(request.responseText);
    request.onerror = () => reject(new Error('读取调用结果失败'));
    request.send();
  });
}

/**
 * The bytes of the loaded file with this id, read from the app scheme. The host serves only the
 * files its cache holds; anything else (a cleared or released id) fails.
 */
export function readFileBytesByXhr(id, XHR = globalThis.XMLHttpRequest) {
  return new Promise((resolve, reject) => {
    const request = new XHR();
    request.open('GET', FILE_PATH + encodeURIComponent(String(id)));
    request.responseType = 'arraybuffer';
    request.onload = () => {
      // A custom scheme answers without an HTTP status; only a failed one reports one.
      if ((request.status && request.status !== 200) || !request.response) reject(new Error(FILE_READ_FAILED));
      else resolve(new Uint8Array(request.response));
    };
    request.onerror = () => reject(new Error(FILE_READ_FAILED));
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

function isWebAddress(url) {
  try {
    const parsed = new URL(String(url));
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

/**
 * A bridge to the host object that `connect()` resolves with (the web channel's `host` by
 * default). `readParkedResult(token)` reads a large result's text and `readFileBytes(id)` a loaded
 * file's bytes (XMLHttpRequest on the app scheme by default).
 */
export function createBridge({
  connect = () => connectWebChannel(),
  readParkedResult = readParkedResultByXhr,
  readFileBytes = readFileBytesByXhr,
} = {}) {
  let host = null;
  let operationNames = new Set();
  let testHooks = false;
  let nextCallId = 1;
  const pendingCalls = new Map();
  const eventSubscriptions = new Map(); // event name -> Set of { handler }
  const dropSubscriptions = new Set();
  const openSubscriptions = new Set();
  let openPathsAccepted = false;
  const maximisedSubscriptions = new Set();
  const transportStats = { calls: 0, resultsViaScheme: 0, filesRead: 0 };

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
    Promise.resolve()
      .then(() => readParkedResult(token))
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

  const bridgeReady = Promise.resolve()
    .then(connect)
    .then((connected) => {
      host = connected;
      operationNames = new Set(host.operations || []);
      testHooks = host.testHooks === true;
      host.callFinished.connect(settleCall);
      host.backendEvent.connect(deliverEvent);
      host.filesDropped.connect((x, y, paths) => notifyAll(dropSubscriptions, x, y, Array.from(paths || [])));
      host.pathsOpened?.connect((paths) => notifyAll(openSubscriptions, Array.from(paths || [])));
      host.maximisedChanged.connect((maximised) => notifyAll(maximisedSubscriptions, Boolean(maximised)));
    });
  // Outside the host (a plain browser) nobody may be waiting yet; callers that do wait still see
  // the rejection.
  bridgeReady.catch(() => {});

  /**
   * Calls a bound operation with positional JSON arguments. Resolves with its result; rejects with
   * an Error whose message is the backend's error text.
   */
  function callOperation(name, ...args) {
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

  function callHost(method, ...args) {
    return bridgeReady.then(() => new Promise((resolve) => host[method](...args, resolve)));
  }

  return Object.freeze({
    /** Settles once the channel is up and the host's operation list is known. */
    bridgeReady,
    /** Whether the host offers the bound operation (meaningful after bridgeReady). */
    hasOperation: (name) => operationNames.has(name),
    /** Whether the host was started by the end-to-end harness (meaningful after bridgeReady). */
    testHooksEnabled: () => testHooks,
    callOperation,
    /** The bytes (Uint8Array) of a loaded file by its id; rejects when the host does not hold it. */
    readInvoiceFile(id) {
      return bridgeReady.then(() => {
        transportStats.filesRead += 1;
        return readFileBytes(String(id));
      });
    },
    /** Subscribes to a backend event by name; returns the unsubscribe function. */
    onBackendEvent(name, handler) {
      if (!eventSubscriptions.has(name)) eventSubscriptions.set(name, new Set());
      return subscribe(eventSubscriptions.get(name), handler);
    },
    /** handler(x, y, paths) for files dropped anywhere on the window; returns the unsubscribe function. */
    onHostFileDrop: (handler) => subscribe(dropSubscriptions, handler),
    /**
     * handler(paths) for files and folders the program was asked to open: its start arguments and
     * those of later starts. The host holds them until the first handler is there; returns the
     * unsubscribe function.
     */
    onHostOpenPaths(handler) {
      const unsubscribe = subscribe(openSubscriptions, handler);
      if (!openPathsAccepted) {
        openPathsAccepted = true;
        bridgeReady
          .then(() => {
            if (typeof host.acceptOpenedPaths === 'function') host.acceptOpenedPaths();
          })
          .catch(() => {});
      }
      return unsubscribe;
    },
    /** Window requests; each returns a promise. */
    hostWindow: Object.freeze({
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
    }),
    transportStats: () => ({ ...transportStats }),
  });
}
