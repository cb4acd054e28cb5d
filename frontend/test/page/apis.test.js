import { describe, expect, it } from 'vitest';
import { createApis, GUARDED_MESSAGES } from '../../src/page/apis.js';
import { createFakeBridge } from '../support/page-dom.js';

// Which operations the page wraps is checked against the backend's table by the core test
// PageOperations; these tests cover what the wrappers do, on a few of them.
describe('bound-call wrappers', () => {
  it('passes the arguments through and answers the backend\'s result', async () => {
    const bridge = createFakeBridge({ results: { LoadInvoiceFiles: [{ id: 'a' }], GetSheetLayout: { sheetWidth: 595 } } });
    const apis = createApis(bridge);
    await expect(apis.LoadInvoiceFiles(['/tmp/a.pdf', '/tmp/b'])).resolves.toEqual([{ id: 'a' }]);
    await expect(apis.GetSheetLayout({ layout: 'dual' }, [1, 2])).resolves.toEqual({ sheetWidth: 595 });
    await expect(apis.SubmitWish('argument', 2)).resolves.toBeNull();
    await apis.ClearFileCache();
    expect(bridge.calls).toEqual([
      ['call', 'LoadInvoiceFiles', [['/tmp/a.pdf', '/tmp/b']]],
      ['call', 'GetSheetLayout', [{ layout: 'dual' }, [1, 2]]],
      ['call', 'SubmitWish', ['argument', 2]],
      ['call', 'ClearFileCache', []],
    ]);
  });

  it('calls only once the bridge is ready', async () => {
    let ready;
    const bridge = createFakeBridge();
    bridge.bridgeReady = new Promise((resolve) => {
      ready = resolve;
    });
    const answer = createApis(bridge).ParseInvoiceMetas(['a', 'b']);
    await Promise.resolve();
    expect(bridge.calls).toEqual([]);
    ready();
    await answer;
    expect(bridge.calls).toEqual([['call', 'ParseInvoiceMetas', [['a', 'b']]]]);
  });

  it('reads a loaded file\'s bytes through the bridge once it is ready', async () => {
    const bridge = createFakeBridge();
    bridge.readInvoiceFile = async (id) => new TextEncoder().encode(id);
    await expect(createApis(bridge).readInvoiceFile('f-1').then((b) => new TextDecoder().decode(b))).resolves.toBe('f-1');
  });

  it('passes the backend error text through unchanged', async () => {
    const apis = createApis(createFakeBridge({ failures: { GeneratePdfFile: '文件缓存不存在: abc' } }));
    await expect(apis.GeneratePdfFile({ fileIds: ['abc'] })).rejects.toThrow('文件缓存不存在: abc');
  });

  it('lets plain wrappers call even when the host does not list the operation', async () => {
    const bridge = createFakeBridge({ operations: [] });
    await createApis(bridge).GetAppVersion();
    expect(bridge.calls).toEqual([['call', 'GetAppVersion', []]]);
  });

  it('guards exactly the operations that have a message, on a host that lists none', async () => {
    const bridge = createFakeBridge({ operations: [] });
    const apis = createApis(bridge);
    // Operation wrappers carry the operation's own name; the host wrappers are lower camel case.
    const operations = Object.keys(apis).filter((name) => /^[A-Z]/.test(name));
    expect(operations).toEqual(expect.arrayContaining(Object.keys(GUARDED_MESSAGES)));
    for (const name of operations) {
      const call = apis[name]();
      if (name in GUARDED_MESSAGES) await expect(call).rejects.toThrow(GUARDED_MESSAGES[name]);
      else await call;
    }
    const plain = operations.filter((name) => !(name in GUARDED_MESSAGES));
    expect(plain.length).toBeGreaterThan(0);
    expect(bridge.calls).toEqual(plain.map((name) => ['call', name, []]));
  });

  it.each([
    ['IsQueueDragGuideDone', '引导状态接口未就绪，请重启应用'],
    ['MarkQueueDragGuideDone', '引导状态接口未就绪，请重启应用'],
    ['CheckAppUpdate', '检查更新接口未就绪，请重启应用'],
    ['StartAppUpdate', '启动更新接口未就绪，请重启应用'],
  ])('guarded %s fails without calling when the host lacks it', async (name, message) => {
    const bridge = createFakeBridge({ operations: ['GetAppVersion'] });
    await expect(createApis(bridge)[name]('x')).rejects.toThrow(message);
    expect(bridge.calls).toEqual([]);
  });

  it('guarded wrappers call through when the host offers the operation', async () => {
    const bridge = createFakeBridge({ results: { StartAppUpdate: null } });
    await createApis(bridge).StartAppUpdate('https://host/pkg.zip', 'ab12');
    expect(bridge.calls).toEqual([['call', 'StartAppUpdate', ['https://host/pkg.zip', 'ab12']]]);
  });
});

describe('host wrappers', () => {
  it('forward window requests and events to the host', async () => {
    const bridge = createFakeBridge({ maximised: true });
    const apis = createApis(bridge);
    const seen = [];
    apis.onEvent('app:update:progress', (payload) => seen.push(payload));
    bridge.emit('app:update:progress', { percentage: 5 });
    bridge.emit('app:update:progress', { percentage: 9 });
    apis.onFileDrop((x, y, paths) => seen.push([x, y, paths]), false);
    bridge.drop(3, 4, ['/a.pdf']);
    apis.setAlwaysOnTop(1);
    apis.minimiseWindow();
    apis.quitApp();
    await expect(apis.isMaximised()).resolves.toBe(true);
    expect(seen).toEqual([{ percentage: 5 }, { percentage: 9 }, [3, 4, ['/a.pdf']]]);
    expect(bridge.calls.filter(([kind]) => !kind.startsWith('on'))).toEqual([
      ['setAlwaysOnTop', true],
      ['minimiseWindow'],
      ['quitApp'],
    ]);
  });

  it.each([
    ['https://www.example.com/', true],
    ['HTTP://example.com', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['C:\\Windows\\system32\\calc.exe', false],
  ])('openExternalUrl(%s) opens: %s', (url, opens) => {
    const bridge = createFakeBridge();
    const original = console.error;
    console.error = () => {};
    try {
      createApis(bridge).openExternalUrl(url);
    } finally {
      console.error = original;
    }
    expect(bridge.calls.some(([kind]) => kind === 'openExternalUrl')).toBe(opens);
  });
});
