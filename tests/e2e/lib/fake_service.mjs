// A stand-in for the vendor service, for the end-to-end tests: a plain HTTP
// server on 127.0.0.1 that records every request and answers each one as the
// test has scripted it. The program under test has the service's address
// compiled in, so the server listens on one fixed port, shared with the
// build step in scripts/run-tests.sh.
import http from 'node:http';

export const FAKE_SERVICE_PORT = 47613;
export const UPDATE_CHECK_PATH = '/api/v1/client/update/check';
export const WISH_PATH = '/api/v1/wish/submit';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Sends a JSON answer (or an empty one for 204). */
export function sendJson(res, status, value) {
  if (status === 204 || value === undefined) {
    res.writeHead(status);
    res.end();
    return;
  }
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

/** Sends bytes whole, with their length declared. */
export function sendBytes(res, bytes) {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
  res.end(bytes);
}

export class FakeService {
  constructor() {
    this.port = FAKE_SERVICE_PORT;
    this.url = `http://127.0.0.1:${this.port}`;
    /** Every request in arrival order: { method, path, headers, body (Buffer), text, json }. */
    this.requests = [];
    this.routes = new Map();
    this.sockets = new Set();
    this.waiters = [];
    this.server = http.createServer((req, res) => this.#serve(req, res));
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.once('close', () => this.sockets.delete(socket));
    });
  }

  /**
   * Starts listening on the fixed port. Another test file may hold the port
   * for the length of its own session, so a busy port is retried for a while.
   */
  static async start({ waitForPortMs = 180000 } = {}) {
    const service = new FakeService();
    const deadline = Date.now() + waitForPortMs;
    for (;;) {
      try {
        await new Promise((resolve, reject) => {
          service.server.once('error', reject);
          service.server.listen(service.port, '127.0.0.1', () => {
            service.server.off('error', reject);
            resolve();
          });
        });
        return service;
      } catch (error) {
        if (error.code !== 'EADDRINUSE' || Date.now() > deadline) throw error;
        await sleep(250);
      }
    }
  }

  /** Answers `method path` with handler(req, res, record); a later call replaces an earlier one. */
  on(method, path, handler) {
    this.routes.set(`${method} ${path}`, handler);
  }

  /** Answers `method path` with a fixed JSON answer. */
  answerJson(method, path, status, value) {
    this.on(method, path, (_req, res) => sendJson(res, status, value));
  }

  requestsTo(method, path) {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  /** Resolves with the first recorded request to `method path` (waiting for it if need be). */
  waitForRequest(method, path, { timeout = 15000 } = {}) {
    const found = this.requestsTo(method, path)[0];
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = { method, path, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no ${method} ${path} reached the fake service within ${timeout} ms`));
      }, timeout);
      this.waiters.push(waiter);
    });
  }

  #serve(req, res) {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const text = body.toString('utf8');
      let json;
      try {
        json = text.trim() ? JSON.parse(text) : undefined;
      } catch {
        json = undefined;
      }
      const record = { method: req.method, path: req.url, headers: req.headers, body, text, json };
      this.requests.push(record);
      for (const waiter of this.waiters.filter((w) => w.method === record.method && w.path === record.path)) {
        clearTimeout(waiter.timer);
        waiter.resolve(record);
      }
      this.waiters = this.waiters.filter((w) => !(w.method === record.method && w.path === record.path));

      const handler = this.routes.get(`${req.method} ${req.url}`);
      if (!handler) {
        sendJson(res, 404, { msg: `fake service: no answer for ${req.method} ${req.url}` });
        return;
      }
      Promise.resolve()
        .then(() => handler(req, res, record))
        .catch((error) => {
          if (!res.headersSent) sendJson(res, 500, { msg: String(error?.message ?? error) });
          else res.destroy();
        });
    });
  }

  /** Stops listening and cuts every open connection. */
  async close() {
    for (const waiter of this.waiters) clearTimeout(waiter.timer);
    this.waiters = [];
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }
}

// The program built against the fake service. It is a build of its own (the
// service address is fixed at build time), named by XH_SERVICE_HOST_EXE so
// that a plain run of the other end-to-end tests does not need it.
const SERVICE_HOST_VARIABLE = 'XH_SERVICE_HOST_EXE';

export function serviceHostExecutable() {
  return process.env[SERVICE_HOST_VARIABLE];
}

/** Why the service tests cannot run here, or false when they can. */
export function serviceTestsSkipReason() {
  if (process.env[SERVICE_HOST_VARIABLE]) return false;
  return `${SERVICE_HOST_VARIABLE} is not set: it names a build configured with ` +
    `-DXH_SERVER_URL=http://127.0.0.1:${FAKE_SERVICE_PORT} (scripts/run-tests.sh makes one)`;
}

/**
 * Environment for a program that talks to the fake service: its own
 * temporary directory (the update's working directory goes there) and no
 * proxy, so requests to 127.0.0.1 go straight to the fake service.
 */
export function serviceHostEnv(tmpDir) {
  const env = { TMPDIR: tmpDir, no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost' };
  for (const name of ['http_proxy', 'https_proxy', 'all_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY']) env[name] = '';
  return env;
}
