import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NO_VALID_FILES, failedFilesText, failuresOf, loadGroups } from '../../src/queue/files-service.js';
import { afterFrame, deferred, flush, meta, pageInfo, record, startQueuePage, tableRows } from '../support/queue-page.js';

function notices() {
  return Array.from(document.querySelectorAll('.global-notice'), (n) => [n.className.replace('global-notice global-notice--', ''), n.textContent]);
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('addLoadedRecords', () => {
  it('answers false when no record has a name and an id', async () => {
    const { ctx } = startQueuePage();
    await flush();
    const answer = await ctx.services.files.addLoadedRecords([{ id: '', name: 'a.pdf', mimeType: 'application/pdf' }, { id: '2', name: '' }, null]);
    expect(answer).toBe(false);
    expect(ctx.state.queueItems).toEqual([]);
  });

  it('keeps the queueable media types, answers true even when one is dropped, and takes the kind from the media type', async () => {
    const { ctx, reads } = startQueuePage({ operations: { ParseInvoiceMeta: () => ({ ...meta('1'), pageInfo: pageInfo() }) } });
    await flush();
    const answer = await ctx.services.files.addLoadedRecords([
      record('发票.PDF'),
      record('notes.txt', { mimeType: 'text/plain' }),
      record('发票_第1页.png', { id: 'ofd-page' }),
      record('scan.jpeg', { mimeType: '' }),
      // An OFD invoice the backend has turned into a PDF keeps its name.
      record('电子发票.ofd', { mimeType: 'application/pdf' }),
      record('图片.pdf', { mimeType: 'image/png' }),
    ]);
    expect(answer).toBe(true);
    expect(ctx.state.queueItems.map((item) => [item.name, item.kind, item.backendFileId, item.mimeType])).toEqual([
      ['发票.PDF', 'pdf', 'id-发票.PDF', 'application/pdf'],
      ['发票_第1页.png', 'image', 'ofd-page', 'image/png'],
      ['scan.jpeg', 'image', 'id-scan.jpeg', 'image/jpeg'],
      ['电子发票.ofd', 'pdf', 'id-电子发票.ofd', 'application/pdf'],
      ['图片.pdf', 'image', 'id-图片.pdf', 'image/png'],
    ]);
    // The backend read every file; the page held no bytes and fetched none.
    expect(reads()).toEqual([]);
  });

  it('answers true for a batch of text files only, which adds nothing', async () => {
    const { ctx } = startQueuePage();
    await flush();
    expect(await ctx.services.files.addLoadedRecords([record('a.txt', { mimeType: 'text/plain' }), record('b.ofd', { mimeType: 'application/ofd' })])).toBe(true);
    expect(ctx.state.queueItems).toEqual([]);
  });

  it('resolves only after recognition, then sorts, with isUploading on meanwhile; the preview hears of the batch once, sorted', async () => {
    const gate = deferred();
    const { ctx } = startQueuePage({
      operations: {
        ParseInvoiceMeta: async (id) => {
          await gate.promise;
          return id === 'late' ? meta('002', { date: '2025-05-01' }) : meta('001', { date: '2025-01-01' });
        },
      },
    });
    await flush();
    const published = [];
    ctx.bus.on('queue:visible', (items) => published.push(items.map((item) => item.name)));
    let answered = false;
    const pending = ctx.services.files.addLoadedRecords([record('late.pdf', { id: 'late' }), record('early.pdf', { id: 'early' })]).then((value) => {
      answered = value;
    });
    await flush();
    expect(ctx.state.isUploading).toBe(true);
    expect(ctx.state.isRecognizing).toBe(true);
    expect(tableRows().map((cells) => cells[7])).toEqual(['处理中', '处理中']);
    expect(ctx.elements.exportDataButton.disabled).toBe(true);
    expect(ctx.elements.summaryProgress.textContent).toBe('解析中 0/2');
    expect(answered).toBe(false);
    expect(published).toEqual([]);

    gate.resolve();
    await pending;
    expect(answered).toBe(true);
    // The table is drawn sorted at once; the preview follows after the frame that draws it.
    expect(published).toEqual([]);
    await afterFrame();
    expect(published).toEqual([['early.pdf', 'late.pdf']]);
    expect(ctx.state.isUploading).toBe(false);
    expect(ctx.state.isRecognizing).toBe(false);
    expect(tableRows().map((cells) => [cells[1], cells[7]])).toEqual([
      ['early.pdf', '正常'],
      ['late.pdf', '正常'],
    ]);
    expect(ctx.elements.exportDataButton.disabled).toBe(false);
    expect(ctx.elements.sortField.disabled).toBe(false);
  });

  it('keeps the export off until the last of two overlapping batches is read', async () => {
    const gates = { first: deferred(), second: deferred() };
    const { ctx } = startQueuePage({ operations: { ParseInvoiceMeta: async (id) => (await gates[id].promise, meta(id)) } });
    await flush();
    const first = ctx.services.files.addLoadedRecords([record('a.pdf', { id: 'first' })]);
    const second = ctx.services.files.addLoadedRecords([record('b.pdf', { id: 'second' })]);
    await flush();
    gates.first.resolve();
    await first;
    expect(ctx.state.isUploading).toBe(true);
    expect(ctx.elements.exportDataButton.disabled).toBe(true);
    gates.second.resolve();
    await second;
    expect(ctx.state.isUploading).toBe(false);
  });
});

describe('the bytes of an invoice', () => {
  it('are not fetched when the backend reports the pages: the preview takes its sizes, turned as a viewer shows them', async () => {
    const infos = { 'id-a.pdf': pageInfo(2, 595, 842, 0), 'id-b.pdf': pageInfo(1, 842, 595, 90), 'id-c.png': pageInfo(1, 800, 600, 0) };
    const { ctx, renderer, reads } = startQueuePage({ operations: { ParseInvoiceMeta: (id) => ({ ...meta(id), pageInfo: infos[id] }) } });
    await flush();
    await ctx.services.files.addLoadedRecords([record('a.pdf'), record('b.pdf'), record('c.png')]);
    await afterFrame();
    await flush();
    expect(reads()).toEqual([]);
    expect(renderer.openDocument).not.toHaveBeenCalled();
    expect(ctx.state.queueItems.map((item) => [item.name, item.previewStatus, item.pages.map((p) => [p.pageNo, p.width, p.height])])).toEqual([
      ['a.pdf', 'ready', [[1, 595, 842], [2, 595, 842]]],
      ['b.pdf', 'ready', [[1, 595, 842]]],
      ['c.png', 'ready', [[1, 800, 600]]],
    ]);
    expect(document.querySelectorAll('#page-list .invoice-card')).toHaveLength(4);
  });

  it('are fetched once by id for a PDF the backend could neither recognise nor measure, and let go afterwards', async () => {
    const { ctx, renderer, reads } = startQueuePage({ operations: { ParseInvoiceMeta: () => ({ error: 'PDF 中未找到嵌入图片' }) } });
    await flush();
    await ctx.services.files.addLoadedRecords([record('a.pdf')]);
    // Only for the page size: the backend already searched the text layer.
    expect(renderer.openDocument).toHaveBeenCalledTimes(1);
    expect(reads()).toEqual(['id-a.pdf']);
    expect(new TextDecoder().decode(renderer.openDocument.mock.calls[0][0])).toBe('bytes of id-a.pdf');
    const [item] = ctx.state.queueItems;
    expect(Object.values(item).some((value) => value instanceof Blob || value instanceof Uint8Array)).toBe(false);
  });

  it.each([
    ['a PDF', 'a.pdf'],
    ['an image', 'b.png'],
  ])('that cannot be fetched fail the preview of %s, shown on its row', async (_, name) => {
    const { ctx, renderer } = startQueuePage({ unreadable: [`id-${name}`], operations: { ParseInvoiceMeta: () => meta('00001') } });
    await flush();
    await ctx.services.files.addLoadedRecords([record(name)]);
    await flush();
    expect(renderer.openDocument).not.toHaveBeenCalled();
    expect(ctx.state.queueItems[0]).toMatchObject({ previewStatus: 'failed', previewError: '读取发票文件失败', recognitionStatus: 'ready' });
    expect(tableRows()[0][7]).toBe('预览失败');
    expect(document.querySelector('#queue .queue-row-error').textContent).toBe('预览失败：读取发票文件失败');
  });
});

describe('picker and drop flows', () => {
  it('a cancelled picker adds nothing and says nothing', async () => {
    const { ctx } = startQueuePage({ operations: { OpenInvoiceFiles: () => [] } });
    await flush();
    await ctx.services.files.openNativeFileDialog();
    expect(notices()).toEqual([]);
    expect(ctx.state.queueItems).toEqual([]);
  });

  it('a picked batch with nothing usable warns', async () => {
    const { ctx } = startQueuePage({ operations: { OpenInvoiceFiles: () => [{ id: '', name: 'a.pdf', mimeType: 'application/pdf' }] } });
    await flush();
    await ctx.services.files.openNativeFileDialog();
    expect(notices()).toEqual([['warning', NO_VALID_FILES]]);
  });

  it('a failed picker shows the backend text', async () => {
    const { ctx } = startQueuePage({ operations: { OpenInvoiceFiles: () => { throw new Error('打开文件对话框失败: no display'); } } });
    await flush();
    await ctx.services.files.openNativeFileDialog();
    expect(notices()).toEqual([['error', '打开文件对话框失败: no display']]);
  });

  it('the drop zone opens the picker on click, Enter and Space, but not under the update lock', async () => {
    const { ctx, callsOf } = startQueuePage({ operations: { OpenInvoiceFiles: () => [] } });
    await flush();
    const zone = ctx.elements.uploadDropzone;
    zone.click();
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, bubbles: true });
    zone.dispatchEvent(enter);
    zone.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', cancelable: true, bubbles: true }));
    expect(enter.defaultPrevented).toBe(true);
    await flush();
    expect(callsOf('OpenInvoiceFiles')).toHaveLength(3);
    ctx.state.updater.updating = true;
    zone.click();
    const locked = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, bubbles: true });
    zone.dispatchEvent(locked);
    expect(locked.defaultPrevented).toBe(true);
    await flush();
    expect(callsOf('OpenInvoiceFiles')).toHaveLength(3);
  });

  it('a host drop hides the overlay, passes the kept paths untrimmed and adds the records, even under the update lock', async () => {
    const { ctx, bridge, callsOf } = startQueuePage({ operations: { LoadInvoiceFiles: () => [record('a.pdf'), record('b.pdf')] } });
    await flush();
    ctx.state.updater.updating = true;
    ctx.elements.globalDropOverlay.hidden = false;
    bridge.drop(10, 20, [' /tmp/发票 ', '', '   ', 42, '/tmp/b.pdf']);
    expect(ctx.elements.globalDropOverlay.hidden).toBe(true);
    await flush(10);
    expect(bridge.calls).toContainEqual(['setAlwaysOnTop', false]);
    expect(callsOf('LoadInvoiceFiles')).toEqual([[[' /tmp/发票 ', '/tmp/b.pdf']]]);
    expect(ctx.state.queueItems.map((item) => item.name)).toEqual(['a.pdf', 'b.pdf']);
  });

  it.each([
    ['not a list', 'paths'],
    ['an empty list', []],
    ['only blank entries', ['  ', null]],
  ])('a drop of %s does nothing', async (_, paths) => {
    const { ctx, callsOf } = startQueuePage();
    await flush();
    await ctx.services.files.handleDroppedPaths(paths);
    expect(callsOf('LoadInvoiceFiles')).toEqual([]);
    expect(notices()).toEqual([]);
  });

  it('a drop from which the backend keeps nothing warns', async () => {
    const { ctx } = startQueuePage({ operations: { LoadInvoiceFiles: () => [] } });
    await flush();
    await ctx.services.files.handleDroppedPaths(['/tmp/readme.txt']);
    expect(notices()).toEqual([['warning', NO_VALID_FILES]]);
  });

  it('a drop loads every file it can and names each one it cannot with its reason', async () => {
    const answers = {
      '/tmp/a.pdf|/tmp/缺.pdf': [record('a.pdf'), { name: '缺.pdf', error: '读取文件信息失败: stat /tmp/缺.pdf: No such file or directory' }],
      '/tmp/坏.ofd': [{ name: '坏.ofd', error: 'OFD解析失败: zip: not a valid zip file' }],
      '/tmp/好.OFD': [record('好.OFD')],
    };
    const { ctx, callsOf } = startQueuePage({ operations: { LoadInvoiceFiles: (paths) => answers[paths.join('|')] } });
    await flush();
    await ctx.services.files.handleDroppedPaths(['/tmp/坏.ofd', '/tmp/a.pdf', '/tmp/好.OFD', '/tmp/缺.pdf']);
    // The plain files in one call, each OFD in its own.
    expect(callsOf('LoadInvoiceFiles')).toEqual([[['/tmp/a.pdf', '/tmp/缺.pdf']], [['/tmp/坏.ofd']], [['/tmp/好.OFD']]]);
    expect(ctx.state.queueItems.map((item) => item.name).sort()).toEqual(['a.pdf', '好.OFD']);
    expect(notices()).toEqual([
      ['error', '以下文件无法导入：缺.pdf（读取文件信息失败: stat /tmp/缺.pdf: No such file or directory）；坏.ofd（OFD解析失败: zip: not a valid zip file）'],
    ]);
  });

  it('an invoice from an archive is a row noting its other formats, its refused entries named in the notice', async () => {
    const answer = [
      { name: '发票.zip › ../evil.pdf', error: '压缩包内的文件名不安全' },
      { ...record('发票.zip › PDF/1.pdf'), otherFormats: ['OFD', 'XML'] },
      record('发票.zip › 2.pdf'),
    ];
    const { ctx } = startQueuePage({ operations: { LoadInvoiceFiles: () => answer } });
    await flush();
    await ctx.services.files.handleDroppedPaths(['/tmp/发票.zip']);
    await afterFrame();
    const names = Array.from(document.querySelectorAll('.queue-cell--name'), (cell) => cell.textContent).sort();
    expect(names).toEqual(['发票.zip › 2.pdf', '发票.zip › PDF/1.pdf另有 OFD、XML']);
    expect(notices()).toEqual([['error', '以下文件无法导入：发票.zip › ../evil.pdf（压缩包内的文件名不安全）']]);
  });

  it('queues the PDFs of a drop while its OFD files are still being rendered', async () => {
    const ofd = deferred();
    const { ctx } = startQueuePage({
      operations: { LoadInvoiceFiles: (paths) => (paths[0].endsWith('.ofd') ? ofd.promise : [record('a.pdf'), record('b.png')]) },
    });
    await flush();
    const dropped = ctx.services.files.handleDroppedPaths(['/tmp/慢.ofd', '/tmp/a.pdf', '/tmp/b.png']);
    await flush(10);
    expect(ctx.state.queueItems.map((item) => item.name)).toEqual(['a.pdf', 'b.png']);
    expect(notices()).toEqual([]);
    ofd.resolve([record('慢.ofd', { mimeType: 'application/pdf' })]);
    await dropped;
    expect(ctx.state.queueItems.map((item) => item.name).sort()).toEqual(['a.pdf', 'b.png', '慢.ofd']);
    expect(notices()).toEqual([]);
  });

  it('a call that fails shows its message and keeps what the other calls of the drop loaded', async () => {
    const { ctx } = startQueuePage({
      operations: {
        LoadInvoiceFiles: (paths) => {
          if (paths[0].endsWith('.ofd')) throw new Error('参数无效');
          return [record('a.pdf')];
        },
      },
    });
    await flush();
    await ctx.services.files.handleDroppedPaths(['/tmp/a.pdf', '/tmp/坏.ofd']);
    expect(notices()).toEqual([['error', '参数无效']]);
    expect(ctx.state.queueItems.map((item) => item.name)).toEqual(['a.pdf']);
  });

  it('the picker queues the good files and names the ones it could not load', async () => {
    const { ctx } = startQueuePage({
      operations: { OpenInvoiceFiles: () => [{ name: '坏.ofd', error: 'OFD解析失败: 无页面' }, record('a.pdf')] },
    });
    await flush();
    await ctx.services.files.openNativeFileDialog();
    expect(ctx.state.queueItems.map((item) => item.name)).toEqual(['a.pdf']);
    expect(notices()).toEqual([['error', '以下文件无法导入：坏.ofd（OFD解析失败: 无页面）']]);
  });
});

describe('signature verdicts of a drop', () => {
  it('says once, after the drop is read, how many of its files failed their signature check', async () => {
    const verdicts = { 'id-a.pdf': 'modified', 'id-b.pdf': 'valid', 'id-c.pdf': 'invalid', 'id-d.pdf': 'modified' };
    const { ctx } = startQueuePage({
      operations: {
        LoadInvoiceFiles: (paths) => paths.map((path) => record(path.slice(5))),
        ParseInvoiceMeta: (id) => ({ ...meta(id.slice(3, 4)), signature: { status: verdicts[id] } }),
      },
    });
    await flush();
    await ctx.services.files.handleDroppedPaths(['/tmp/a.pdf', '/tmp/b.pdf', '/tmp/c.pdf']);
    expect(notices()).toEqual([['error', '2 张发票的电子签名校验未通过']]);
    // The queue lists them under their own tab.
    ctx.services.queue.selectFilter('signature-failed');
    expect(tableRows().map((cells) => cells[1])).toEqual(['a.pdf', 'c.pdf']);
    expect(ctx.elements.signatureFailedCount.textContent).toBe('2');
    expect(ctx.elements.signatureFailedTab.hidden).toBe(false);

    // A later drop counts its own files only; one without failures says nothing.
    document.querySelectorAll('.global-notice').forEach((n) => n.remove());
    await ctx.services.files.handleDroppedPaths(['/tmp/b.pdf']);
    expect(notices()).toEqual([]);
    await ctx.services.files.handleDroppedPaths(['/tmp/d.pdf']);
    expect(notices()).toEqual([['error', '1 张发票的电子签名校验未通过']]);
  });

  it('hides the tab while no file failed', async () => {
    const { ctx } = startQueuePage({
      operations: { LoadInvoiceFiles: () => [record('a.pdf')], ParseInvoiceMeta: () => ({ ...meta('1'), signature: { status: 'valid' } }) },
    });
    await flush();
    await ctx.services.files.handleDroppedPaths(['/tmp/a.pdf']);
    expect(notices()).toEqual([]);
    expect(ctx.elements.signatureFailedTab.hidden).toBe(true);
    expect(ctx.state.queueItems[0].signature).toEqual({ status: 'valid', signer: '', signedAt: '', algorithm: '', covers: '', reason: '', format: '' });
  });
});

describe('failures and load groups', () => {
  it.each([
    ['one failure', 1, '以下文件无法导入：f0.pdf（坏了 0）'],
    ['five, all named', 5, '以下文件无法导入：f0.pdf（坏了 0）；f1.pdf（坏了 1）；f2.pdf（坏了 2）；f3.pdf（坏了 3）；f4.pdf（坏了 4）'],
    ['seven, two counted', 7, '以下文件无法导入：f0.pdf（坏了 0）；f1.pdf（坏了 1）；f2.pdf（坏了 2）；f3.pdf（坏了 3）；f4.pdf（坏了 4）；另有 2 个文件'],
  ])('the notice of %s', (_, count, text) => {
    const failures = Array.from({ length: count }, (__, i) => ({ name: `f${i}.pdf`, error: `坏了 ${i}` }));
    expect(failedFilesText(failures)).toBe(text);
  });

  it('takes as failures only the entries without an id that carry an error', () => {
    expect(failuresOf([record('a.pdf'), { name: 'b.ofd', error: '坏' }, { id: 'x', name: 'c.pdf', error: '' }, null, { name: 'd.pdf' }]))
      .toEqual([{ name: 'b.ofd', error: '坏' }]);
    expect(failuresOf(null)).toEqual([]);
  });

  const ofds = (count) => Array.from({ length: count }, (_, i) => `/t/${i}.ofd`);
  it.each([
    ['no OFD', ['/t/a.pdf', '/t/folder'], [['/t/a.pdf', '/t/folder']]],
    ['only OFD files, one call each', ['/t/a.ofd', ' /t/b.OFD '], [['/t/a.ofd'], [' /t/b.OFD ']]],
    ['both', ['/t/a.ofd', '/t/b.jpg'], [['/t/b.jpg'], ['/t/a.ofd']]],
    ['eight OFD files, still one each', ofds(8), ofds(8).map((path) => [path])],
    ['twenty OFD files, in seven calls of up to three', ofds(20), [0, 3, 6, 9, 12, 15, 18].map((i) => ofds(20).slice(i, i + 3))],
    ['ZIP archives, each in a call of its own after the plain files', ['/t/a.zip', '/t/b.pdf', '/t/c.ofd', ' /t/d.ZIP'], [['/t/b.pdf'], ['/t/a.zip'], [' /t/d.ZIP'], ['/t/c.ofd']]],
  ])('%s', (_, paths, groups) => {
    expect(loadGroups(paths)).toEqual(groups);
  });
});

describe('drop overlay', () => {
  function drag(type, types) {
    const event = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', { value: { types } });
    document.body.dispatchEvent(event);
    return event;
  }

  it('shows while files hover, puts the window on top once, and releases it when they leave', async () => {
    const { ctx, bridge } = startQueuePage();
    await flush();
    const onTop = () => bridge.calls.filter(([kind]) => kind === 'setAlwaysOnTop').map(([, flag]) => flag);
    drag('dragenter', ['Files']);
    drag('dragenter', ['Files']);
    expect(ctx.elements.globalDropOverlay.hidden).toBe(false);
    expect(drag('dragover', ['Files']).defaultPrevented).toBe(true);
    await flush();
    expect(onTop()).toEqual([true]);
    drag('dragleave', ['Files']);
    expect(ctx.elements.globalDropOverlay.hidden).toBe(false);
    drag('dragleave', ['Files']);
    expect(ctx.elements.globalDropOverlay.hidden).toBe(true);
    await flush();
    expect(onTop()).toEqual([true, false]);
  });

  it('never shows for a drag without files, such as a queue row', async () => {
    const { ctx, bridge } = startQueuePage();
    await flush();
    drag('dragenter', ['text/plain']);
    expect(drag('dragover', ['text/plain']).defaultPrevented).toBe(false);
    drag('dragleave', ['text/plain']);
    drag('dragleave', ['text/plain']);
    drag('dragenter', ['Files']);
    expect(ctx.elements.globalDropOverlay.hidden).toBe(false);
    await flush();
    expect(bridge.calls.filter(([kind]) => kind === 'setAlwaysOnTop')).toEqual([['setAlwaysOnTop', true]]);
  });
});

describe('clearing', () => {
  it('empties the queue at once without waiting for the backend', async () => {
    const { ctx, callsOf } = startQueuePage({ operations: { ClearFileCache: () => new Promise(() => {}), ParseInvoiceMeta: () => meta('1') } });
    await flush();
    await ctx.services.files.addLoadedRecords([record('a.pdf')]);
    ctx.state.previewPages = [{}];
    expect(ctx.elements.clearButton.classList.contains('has-files')).toBe(true);
    ctx.elements.clearButton.click();
    expect(ctx.state.queueItems).toEqual([]);
    expect(ctx.services.queue.visibleItems()).toEqual([]);
    expect(ctx.state.previewPages).toEqual([]);
    expect(ctx.elements.clearButton.classList.contains('has-files')).toBe(false);
    expect(document.querySelector('#queue .queue-empty')).not.toBeNull();
    expect(ctx.elements.summaryExtra.hidden).toBe(true);
    await flush();
    expect(callsOf('ClearFileCache')).toEqual([[]]);
  });

  it('is ignored under the update lock', async () => {
    const { ctx, callsOf } = startQueuePage({ operations: { ParseInvoiceMeta: () => meta('1') } });
    await flush();
    await ctx.services.files.addLoadedRecords([record('a.pdf')]);
    ctx.state.updater.updating = true;
    ctx.elements.clearButton.click();
    expect(ctx.state.queueItems).toHaveLength(1);
    expect(callsOf('ClearFileCache')).toEqual([]);
  });

  it('a batch still being read when the queue is cleared finishes on its detached items', async () => {
    const gate = deferred();
    const { ctx } = startQueuePage({ operations: { ParseInvoiceMeta: async () => (await gate.promise, meta('1')) } });
    await flush();
    const pending = ctx.services.files.addLoadedRecords([record('a.pdf')]);
    await flush();
    ctx.services.files.clearFiles();
    gate.resolve();
    expect(await pending).toBe(true);
    expect(ctx.state.queueItems).toEqual([]);
    expect(ctx.state.isRecognizing).toBe(false);
    expect(document.querySelector('#queue .queue-empty')).not.toBeNull();
  });
});

describe('an OFD invoice that arrives as a PDF', () => {
  it('is read, recognised from its text layer and previewed as a PDF although its name ends in .ofd', async () => {
    // The backend reads the text layer; the page only learns the page sizes.
    const { ctx, renderer, callsOf, reads } = startQueuePage({
      operations: {
        ParseInvoiceMeta: () => ({ invoiceType: '32', invoiceKind: 'digital-normal', invoiceKindName: '数电普票', invoiceTypeName: '电子发票(普通发票)', invoiceClass: '普票', invoiceCode: '', invoiceNumber: '25442000000000000777', invoiceDate: '2025-06-05', invoiceAmount: 1234.56, invoiceCheckCode: '', qrRawText: '', source: 'text', qrError: 'PDF 中未找到嵌入图片' }),
      },
    });
    renderer.openDocument.mockImplementation(async () => ({
      numPages: 1,
      getPage: async () => ({ getViewport: () => ({ width: 680, height: 396 }) }),
      destroy: () => {},
    }));
    await flush();
    await ctx.services.files.addLoadedRecords([record('电子发票.ofd', { id: 'ofd-1', mimeType: 'application/pdf' })]);
    await afterFrame();
    await flush();

    const [item] = ctx.state.queueItems;
    expect(item.kind).toBe('pdf');
    expect(callsOf('ParseInvoiceMetas')).toEqual([[['ofd-1']]]);
    // Without page information from the backend the page reads the size itself, from bytes
    // fetched once.
    expect(renderer.openDocument).toHaveBeenCalledTimes(1);
    expect(reads()).toEqual(['ofd-1']);
    expect(item.pages).toEqual([{ fileName: '电子发票.ofd', pageNo: 1, width: 680, height: 396 }]);
    expect(item).toMatchObject({ recognitionStatus: 'ready', invoiceNumber: '25442000000000000777', invoiceDate: '2025-06-05', invoiceAmount: 1234.56 });
    expect(item.recognitionError).toBe('PDF 中未找到嵌入图片');
    expect(tableRows()).toEqual([['1', '电子发票.ofd', '普票', '000777', '2025-06-05', '1,234.56元', '', '正常']]);
    const cards = document.querySelectorAll('#page-list .invoice-card');
    expect(cards).toHaveLength(1);
    expect(Number(cards[0].dataset.aspectRatio)).toBeCloseTo(680 / 396, 10);
  });
});
