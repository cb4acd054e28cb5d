import { describe, expect, it } from 'vitest';
import { createApis } from '../../src/page/apis.js';
import { createFakeBridge } from '../support/page-dom.js';

const BOUND = [
  'ClearFileCache', 'GeneratePdfFile', 'GetAppVersion', 'LoadInvoiceFiles', 'OpenInvoiceFiles', 'ParseInvoiceMeta', 'ParseInvoiceMetas',
  'PrintPdfFile', 'PrintPreviewWindow', 'ReleaseInvoiceFiles', 'SaveGeneratedFile', 'SubmitWish', 'IsQueueDragGuideDone',
  'MarkQueueDragGuideDone', 'CheckAppUpdate', 'StartAppUpdate',
];

describe('bound-call wrappers', () => {
  it('offers one wrapper per bound operation that passes its arguments through', async () => {
    const bridge = createFakeBridge({ results: { LoadInvoiceFiles: [{ id: 'a' }] } });
    const apis = createApis(bridge);
    await expect(apis.LoadInvoiceFiles(['/tmp/a.pdf', '/tmp/b'])).resolves.toEqual([{ id: 'a' }]);
    for (const name of BOUND) await apis[name]('argument', 2);
    expect(bridge.calls).toEqual([
      ['call', 'LoadInvoiceFiles', [['/tmp/a.pdf', '/tmp/b']]],
      ...BOUND.map((name) => ['call', name, ['argument', 2]]),
    ]);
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
