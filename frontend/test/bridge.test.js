import { describe, expect, it, vi } from 'vitest';
import { createBridge, readFileBytesByXhr, readParkedResultByXhr } from '../src/bridge.js';
import { createFakeHost } from './support/fake-host.js';

function bridgeOn(host, { readParkedResult = vi.fn(async () => '[]') } = {}) {
  const bridge = createBridge({ connect: async () => host, readParkedResult });
  return { bridge, readParkedResult };
}

describe('createBridge', () => {
  it('does not connect until it is created', async () => {
    const connect = vi.fn(async () => createFakeHost());
    // Importing the module above connected nothing; creating the bridge connects once.
    expect(connect).not.toHaveBeenCalled();
    const bridge = createBridge({ connect });
    await bridge.bridgeReady;
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it('knows the host operations and the test-hook switch once ready', async () => {
    const cases = [
      { testHooks: true, enabled: true },
      { testHooks: false, enabled: false },
      { testHooks: undefined, enabled: false },
      { testHooks: 'true', enabled: false },
    ];
    for (const { testHooks, enabled } of cases) {
      const { bridge } = bridgeOn(createFakeHost({ operations: ['GetAppVersion'], testHooks }));
      await bridge.bridgeReady;
      expect(bridge.hasOperation('GetAppVersion')).toBe(true);
      expect(bridge.hasOperation('SubmitWish')).toBe(false);
      expect(bridge.testHooksEnabled()).toBe(enabled);
    }
  });

  it('numbers calls from 1 and settles each by its own number, in any order', async () => {
    const host = createFakeHost();
    const { bridge } = bridgeOn(host);
    const first = bridge.callOperation('GetAppVersion');
    const second = bridge.callOperation('ParseInvoiceMeta', 'id-1', { deep: [1, 2] });
    await bridge.bridgeReady;
    await vi.waitFor(() => expect(host.calls).toHaveLength(2));
    expect(host.calls).toEqual([
      { callId: 1, name: 'GetAppVersion', args: [] },
      { callId: 2, name: 'ParseInvoiceMeta', args: ['id-1', { deep: [1, 2] }] },
    ]);
    host.callFinished.emit(2, true, '{"invoiceNumber":"1"}', '');
    host.callFinished.emit(1, true, '"26.10.1"', '');
    await expect(second).resolves.toEqual({ invoiceNumber: '1' });
    await expect(first).resolves.toBe('26.10.1');
    expect(bridge.transportStats()).toEqual({ calls: 2, resultsViaScheme: 0, filesRead: 0 });
  });

  it('rejects with the backend message, a broken result and unencodable arguments', async () => {
    const host = createFakeHost();
    const { bridge } = bridgeOn(host);
    const failed = bridge.callOperation('LoadInvoiceFiles', ['/x']);
    const broken = bridge.callOperation('GetAppVersion');
    const cyclic = {};
    cyclic.self = cyclic;
    await expect(bridge.callOperation('SubmitWish', cyclic)).rejects.toThrow('调用参数无法编码');
    await vi.waitFor(() => expect(host.calls).toHaveLength(2));
    host.callFinished.emit(1, false, '读取文件信息失败: /x', '');
    host.callFinished.emit(2, true, '{not json', '');
    await expect(failed).rejects.toThrow('读取文件信息失败: /x');
    await expect(broken).rejects.toThrow('调用结果格式错误');
  });

  it('reads a large result by its token, and reports a failed read', async () => {
    const host = createFakeHost();
    const readParkedResult = vi.fn(async (token) => {
      if (token === 'bad') throw new Error('读取调用结果失败');
      return JSON.stringify([{ name: 'a.pdf', content: 'x'.repeat(100000) }]);
    });
    const { bridge } = bridgeOn(host, { readParkedResult });
    const big = bridge.callOperation('LoadInvoiceFiles', ['/a']);
    const lost = bridge.callOperation('LoadInvoiceFiles', ['/b']);
    await vi.waitFor(() => expect(host.calls).toHaveLength(2));
    host.callFinished.emit(1, true, '', 'f00d');
    host.callFinished.emit(2, true, '', 'bad');
    const [record] = await big;
    expect(record.content).toHaveLength(100000);
    await expect(lost).rejects.toThrow('读取调用结果失败');
    expect(readParkedResult.mock.calls).toEqual([['f00d'], ['bad']]);
    expect(bridge.transportStats().resultsViaScheme).toBe(2);
  });

  it('ignores an answer to a call it never made or already settled', async () => {
    const host = createFakeHost();
    const { bridge } = bridgeOn(host);
    const call = bridge.callOperation('GetAppVersion');
    await vi.waitFor(() => expect(host.calls).toHaveLength(1));
    host.callFinished.emit(7, true, '"other"', '');
    host.callFinished.emit(1, true, '"mine"', '');
    host.callFinished.emit(1, false, 'late', '');
    await expect(call).resolves.toBe('mine');
  });

  it('delivers events by name with their payload, and stops after unsubscribing', async () => {
    const host = createFakeHost();
    const { bridge } = bridgeOn(host);
    const progress = [];
    const failed = [];
    const stop = bridge.onBackendEvent('app:update:progress', (payload) => progress.push(payload));
    bridge.onBackendEvent('app:update:failed', (payload) => failed.push(payload));
    await bridge.bridgeReady;
    host.backendEvent.emit('app:update:progress', '{"percentage":40}');
    host.backendEvent.emit('app:update:failed', 'not json');
    host.backendEvent.emit('app:update:failed', '');
    host.backendEvent.emit('nobody:listens', '{}');
    stop();
    host.backendEvent.emit('app:update:progress', '{"percentage":90}');
    expect(progress).toEqual([{ percentage: 40 }]);
    expect(failed).toEqual([null, null]);
  });

  it('passes drops on as plain arrays, and one failing handler does not stop the others', async () => {
    const host = createFakeHost();
    const { bridge } = bridgeOn(host);
    const seen = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.onHostFileDrop(() => {
      throw new Error('boom');
    });
    bridge.onHostFileDrop((x, y, paths) => seen.push({ x, y, paths, isArray: Array.isArray(paths) }));
    await bridge.bridgeReady;
    host.filesDropped.emit(10, 20, { 0: '/a.pdf', 1: '/b 发票.pdf', length: 2 });
    host.filesDropped.emit(1, 2, null);
    expect(seen).toEqual([
      { x: 10, y: 20, paths: ['/a.pdf', '/b 发票.pdf'], isArray: true },
      { x: 1, y: 2, paths: [], isArray: true },
    ]);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });

  it('claims opened paths from the host once, only when the page listens, and passes them on as arrays', async () => {
    const host = createFakeHost();
    const { bridge } = bridgeOn(host);
    await bridge.bridgeReady;
    expect(host.calls).toEqual([]);
    const seen = [];
    const stopFirst = bridge.onHostOpenPaths((paths) => seen.push(['first', paths, Array.isArray(paths)]));
    bridge.onHostOpenPaths((paths) => seen.push(['second', paths, Array.isArray(paths)]));
    await bridge.bridgeReady;
    await Promise.resolve();
    expect(host.calls).toEqual([{ window: 'acceptOpenedPaths' }]);
    host.pathsOpened.emit({ 0: '/home/u/发票 1.pdf', 1: '/home/u/六月', length: 2 });
    stopFirst();
    host.pathsOpened.emit(null);
    expect(seen).toEqual([
      ['first', ['/home/u/发票 1.pdf', '/home/u/六月'], true],
      ['second', ['/home/u/发票 1.pdf', '/home/u/六月'], true],
      ['second', [], true],
    ]);
  });

  it('connects to a host that offers no opened paths', async () => {
    const host = createFakeHost();
    delete host.pathsOpened;
    delete host.acceptOpenedPaths;
    const { bridge } = bridgeOn(host);
    bridge.onHostOpenPaths(() => {});
    await expect(bridge.bridgeReady).resolves.toBeUndefined();
    await Promise.resolve();
    expect(host.calls).toEqual([]);
  });

  it('forwards window requests and opens only web addresses', async () => {
    const host = createFakeHost({ maximised: true });
    const { bridge } = bridgeOn(host);
    const flags = [];
    bridge.hostWindow.onMaximisedChange((flag) => flags.push(flag));
    await bridge.bridgeReady;
    host.maximisedChanged.emit(1);
    host.maximisedChanged.emit(0);
    expect(flags).toEqual([true, false]);
    expect(await bridge.hostWindow.isMaximised()).toBe(true);
    expect(await bridge.hostWindow.startWindowDrag()).toBe(true);
    expect(await bridge.hostWindow.openExternalUrl('https://www.example.com/')).toBe(true);
    expect(await bridge.hostWindow.openExternalUrl('file:///etc/passwd')).toBe(false);
    expect(await bridge.hostWindow.openExternalUrl('not a url')).toBe(false);
    await bridge.hostWindow.setAlwaysOnTop('yes');
    expect(host.calls).toEqual([
      { window: 'openExternalUrl', url: 'https://www.example.com/' },
      { window: 'setAlwaysOnTop', flag: true },
    ]);
  });

  it('rejects calls with the connection error when there is no host', async () => {
    const bridge = createBridge({ connect: () => Promise.reject(new Error('宿主通道不可用')) });
    await expect(bridge.bridgeReady).rejects.toThrow('宿主通道不可用');
    await expect(bridge.callOperation('GetAppVersion')).rejects.toThrow('宿主通道不可用');
    expect(bridge.testHooksEnabled()).toBe(false);
  });

  it('has no host in a plain browser document by default', async () => {
    const bridge = createBridge();
    await expect(bridge.bridgeReady).rejects.toThrow('宿主通道不可用');
  });
});

describe('readParkedResultByXhr', () => {
  function fakeXhr(outcome) {
    const opened = [];
    class FakeXhr {
      open(method, url) {
        opened.push([method, url]);
      }
      send() {
        if (outcome === 'error') this.onerror();
        else {
          this.responseText = outcome;
          this.onload();
        }
      }
    }
    return { FakeXhr, opened };
  }

  it('reads the token path of the app scheme, and fails with a message', async () => {
    const ok = fakeXhr('{"a":1}');
    await expect(readParkedResultByXhr('ab/c', ok.FakeXhr)).resolves.toBe('{"a":1}');
    expect(ok.opened).toEqual([['GET', '/__host/result/ab%2Fc']]);
    const failing = fakeXhr('error');
    await expect(readParkedResultByXhr('t', failing.FakeXhr)).rejects.toThrow('读取调用结果失败');
  });
});

describe('reading a loaded file by its id', () => {
  function fakeXhr(answer) {
    const opened = [];
    class FakeXhr {
      open(method, url) {
        opened.push([method, url, this]);
      }
      send() {
        if (answer === 'error') return this.onerror();
        Object.assign(this, answer);
        return this.onload();
      }
    }
    return { FakeXhr, opened };
  }

  it.each([
    ['the bytes of a served file', { status: 200, response: new Uint8Array([37, 80, 68, 70]).buffer }, [37, 80, 68, 70]],
    ['a custom scheme answer without a status', { status: 0, response: new Uint8Array([1]).buffer }, [1]],
    ['a refused request', 'error', null],
    ['a failed status', { status: 404, response: new ArrayBuffer(0) }, null],
    ['an answer without a body', { status: 200, response: null }, null],
  ])('%s', async (_, answer, bytes) => {
    const xhr = fakeXhr(answer);
    const read = readFileBytesByXhr('0f/1', xhr.FakeXhr);
    if (bytes) await expect(read.then((b) => Array.from(b))).resolves.toEqual(bytes);
    else await expect(read).rejects.toThrow('读取发票文件失败');
    expect(xhr.opened.map(([method, url, request]) => [method, url, request.responseType])).toEqual([['GET', '/__host/file/0f%2F1', 'arraybuffer']]);
  });

  it('goes through the bridge once it is ready, and is counted', async () => {
    const readFileBytes = vi.fn(async (id) => new Uint8Array([id.length]));
    const bridge = createBridge({ connect: async () => createFakeHost(), readFileBytes });
    expect(Array.from(await bridge.readInvoiceFile('abc'))).toEqual([3]);
    expect(readFileBytes.mock.calls).toEqual([['abc']]);
    expect(bridge.transportStats().filesRead).toBe(1);
  });
});
