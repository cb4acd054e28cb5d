// A stand-in for the host object on the web channel: signals the bridge connects to, and the
// calls it makes, recorded in order.

function signal() {
  const handlers = [];
  return {
    connect: (handler) => handlers.push(handler),
    emit: (...args) => handlers.forEach((handler) => handler(...args)),
  };
}

export function createFakeHost({ operations = [], testHooks = undefined, maximised = false } = {}) {
  const calls = [];
  const host = {
    operations,
    calls,
    callFinished: signal(),
    backendEvent: signal(),
    filesDropped: signal(),
    pathsOpened: signal(),
    maximisedChanged: signal(),
    call: (callId, name, argsJson) => calls.push({ callId, name, args: JSON.parse(argsJson) }),
    setAlwaysOnTop: (flag, done) => {
      calls.push({ window: 'setAlwaysOnTop', flag });
      done();
    },
    isMaximised: (done) => done(maximised ? 1 : 0),
    startWindowDrag: (done) => done(1),
    openExternalUrl: (url, done) => {
      calls.push({ window: 'openExternalUrl', url });
      done(true);
    },
    acceptOpenedPaths: () => calls.push({ window: 'acceptOpenedPaths' }),
    quitApp: (done) => {
      calls.push({ window: 'quitApp' });
      done();
    },
  };
  if (testHooks !== undefined) host.testHooks = testHooks;
  return host;
}
