import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush, meta, record, startQueuePage } from '../support/queue-page.js';

function notices() {
  return Array.from(document.querySelectorAll('.global-notice'), (n) => [n.className.replace('global-notice global-notice--', ''), n.textContent]);
}

/**
 * A backend whose print ledger is a list of entries, answering the page's ledger calls as the
 * program does (by number here: the fixtures carry no invoice code), and recording a print or
 * download of the invoices it is told about.
 */
function ledgerBackend(entries = []) {
  let nextId = entries.length + 1;
  const ledger = entries.map((entry, index) => ({ id: index + 1, ...entry }));
  const newestFirst = () => ledger.slice().sort((a, b) => b.recordedAt.localeCompare(a.recordedAt) || b.id - a.id);
  const record = (action, path) => (request) => {
    for (const invoice of request.invoices) {
      ledger.push({ id: nextId++, invoiceNumber: invoice.invoiceNumber, fileName: invoice.name, action, recordedAt: '2026-05-06 07:08:09', outputPath: path });
    }
    return action === 'download' ? path : null;
  };
  return {
    ledger,
    operations: {
      ParseInvoiceMeta: (id) => meta(id.replace(/^id-|\.pdf$/g, '')),
      OpenPrintHistory: () => ({ path: '/home/u/.config/xh_kova/print_ledger.db' }),
      LookupPrintHistory: (keys) =>
        keys.map(({ invoiceNumber }) => {
          const history = newestFirst().filter((entry) => entry.invoiceNumber === invoiceNumber.trim());
          return history.length ? { lastPrinted: history[0].recordedAt.slice(0, 10), count: history.length, history } : null;
        }),
      ListPrintHistory: ({ number }) => newestFirst().filter((entry) => entry.invoiceNumber.includes(number)),
      RemovePrintHistoryEntry: (id) => {
        const at = ledger.findIndex((entry) => entry.id === id);
        if (at >= 0) ledger.splice(at, 1);
        return at >= 0;
      },
      ClearPrintHistory: () => {
        ledger.length = 0;
        return null;
      },
      PrintPdfFile: record('print', '/tmp/kova_print_20260506_070809.pdf'),
      GeneratePdfFile: record('download', '/home/u/Downloads/合并.pdf'),
    },
  };
}

const earlier = [
  { invoiceNumber: '00000002', fileName: '00000002.pdf', action: 'print', recordedAt: '2026-03-01 09:00:00', outputPath: '/tmp/kova_print_20260301_090000.pdf' },
  { invoiceNumber: '00000002', fileName: '00000002.pdf', action: 'download', recordedAt: '2026-04-02 10:30:00', outputPath: '/home/u/Downloads/四月.pdf' },
  { invoiceNumber: '00000004', fileName: '00000004.pdf', action: 'print', recordedAt: '2026-02-01 08:00:00', outputPath: '/tmp/kova_print_20260201_080000.pdf' },
];

/** Handlers that call whatever the backend's operation is at the time, so a test can swap one. */
function live(operations) {
  return Object.fromEntries(Object.keys(operations).map((name) => [name, (...args) => operations[name](...args)]));
}

async function loadBatch(page, numbers) {
  await page.ctx.services.files.addLoadedRecords(numbers.map((number) => record(`${number}.pdf`)));
  await flush();
}

/** Each row as [file name, status, badge text ('' without one)]. */
function statuses() {
  return Array.from(document.querySelectorAll('#queue .queue-row'), (row) => {
    const name = row.querySelector('.queue-cell--name');
    return [name.firstChild.textContent, row.querySelector('.queue-status').textContent, name.querySelector('.queue-printed')?.textContent ?? ''];
  });
}

describe('the print ledger in the queue', () => {
  let backend;
  let page;
  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend = ledgerBackend(earlier);
    page = startQueuePage({ operations: live(backend.operations) });
    await flush();
  });
  afterEach(() => vi.restoreAllMocks());

  it('looks the whole recognised batch up in one call and badges exactly the invoices printed before', async () => {
    await loadBatch(page, ['00000001', '00000002', '00000003', '00000004']);
    expect(page.callsOf('LookupPrintHistory')).toEqual([[[
      { invoiceType: '10', invoiceCode: '', invoiceNumber: '00000001' },
      { invoiceType: '10', invoiceCode: '', invoiceNumber: '00000002' },
      { invoiceType: '10', invoiceCode: '', invoiceNumber: '00000003' },
      { invoiceType: '10', invoiceCode: '', invoiceNumber: '00000004' },
    ]]]);
    expect(statuses()).toEqual([
      ['00000001.pdf', '正常', ''],
      ['00000002.pdf', '正常', '已打印2026-04-02'],
      ['00000003.pdf', '正常', ''],
      ['00000004.pdf', '正常', '已打印2026-02-01'],
    ]);
    const badge = document.querySelector('.queue-row[data-id] .queue-printed');
    expect(badge.dataset.tip).toBe('2026-04-02 10:30 下载 → 四月.pdf\n2026-03-01 09:00 打印 → kova_print_20260301_090000.pdf');
    const { elements } = page.ctx;
    expect(elements.printedBeforeSummary.hidden).toBe(false);
    expect(elements.printedBeforeSummary.textContent).toBe('曾打印 2 张');
    expect(elements.unprintedCount.textContent).toBe('2');
  });

  it('shows only the invoices never printed under "未打印过", and the summary follows the tab', async () => {
    await loadBatch(page, ['00000001', '00000002', '00000003']);
    const seen = [];
    page.ctx.bus.on('queue:visible', (visible) => seen.push(visible.map((item) => item.name)));
    page.ctx.elements.invoiceTabs.find((tab) => tab.textContent.startsWith('未打印过')).click();
    expect(statuses().map(([name]) => name)).toEqual(['00000001.pdf', '00000003.pdf']);
    expect(seen.at(-1)).toEqual(['00000001.pdf', '00000003.pdf']);
    expect(page.ctx.elements.printedBeforeSummary.hidden).toBe(true);
    expect(page.ctx.elements.recognizedCount.textContent).toBe('2');
  });

  it('tells the backend what a print delivered and badges it once the print succeeded', async () => {
    await loadBatch(page, ['00000001', '00000003']);
    expect(page.ctx.elements.printedBeforeSummary.hidden).toBe(true);
    await page.ctx.services.outputs.print();
    await flush();
    const [[request]] = page.callsOf('PrintPdfFile');
    expect(request.invoices.map((invoice) => [invoice.fileId, invoice.invoiceNumber, invoice.name])).toEqual([
      ['id-00000001.pdf', '00000001', '00000001.pdf'],
      ['id-00000003.pdf', '00000003', '00000003.pdf'],
    ]);
    expect(statuses()).toEqual([
      ['00000001.pdf', '正常', '已打印2026-05-06'],
      ['00000003.pdf', '正常', '已打印2026-05-06'],
    ]);
    expect(page.ctx.elements.printedBeforeSummary.textContent).toBe('曾打印 2 张');
  });

  it('a failed print records nothing and asks the ledger nothing more', async () => {
    backend.operations.PrintPdfFile = () => {
      throw new Error('写入打印临时文件失败: 磁盘已满');
    };
    await loadBatch(page, ['00000001']);
    await page.ctx.services.outputs.print();
    await flush();
    expect(page.callsOf('LookupPrintHistory')).toHaveLength(1);
    expect(statuses()).toEqual([['00000001.pdf', '正常', '']]);
  });

  it('keeps the queue usable when the ledger cannot answer', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.operations.LookupPrintHistory = () => {
      throw new Error('读取打印记录失败: disk I/O error');
    };
    await loadBatch(page, ['00000001', '00000002']);
    expect(statuses()).toEqual([['00000001.pdf', '正常', ''], ['00000002.pdf', '正常', '']]);
    expect(error.mock.calls.some(([prefix]) => prefix.startsWith('[打印记录查询失败]'))).toBe(true);
  });
});

describe('the print ledger at start', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['a damaged file moved aside', () => ({ path: '/p', notice: '打印记录文件已损坏，已另存为 print_ledger.db.damaged-20260301-090000，并重新开始记录' }),
      [['warning', '打印记录文件已损坏，已另存为 print_ledger.db.damaged-20260301-090000，并重新开始记录']]],
    ['a ledger that cannot be opened', () => { throw new Error('打开打印记录失败: permission denied'); },
      [['warning', '打印记录不可用：打开打印记录失败: permission denied']]],
    ['a sound ledger', () => ({ path: '/p' }), []],
  ])('says so once for %s', async (_name, open, expected) => {
    startQueuePage({ operations: { OpenPrintHistory: open } });
    await flush(10);
    expect(notices()).toEqual(expected);
  });
});

describe('the history dialog', () => {
  let backend;
  let page;
  let elements;
  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend = ledgerBackend(earlier);
    page = startQueuePage({ operations: live(backend.operations) });
    ({ elements } = page.ctx);
    await flush();
  });
  afterEach(() => vi.restoreAllMocks());

  const listed = () => Array.from(elements.historyList.querySelectorAll('.history-row'), (row) =>
    Array.from(row.querySelectorAll('.history-cell'), (cell) => cell.textContent));

  async function openDialog() {
    elements.historyButton.click();
    await flush();
  }

  it('opens from the top bar with the newest entries first', async () => {
    await openDialog();
    expect(elements.historyModal.hidden).toBe(false);
    expect(page.callsOf('ListPrintHistory')).toEqual([[{ number: '', limit: 200 }]]);
    expect(listed()).toEqual([
      ['2026-04-02 10:30', '下载', '00000002', '00000002.pdf', '四月.pdf'],
      ['2026-03-01 09:00', '打印', '00000002', '00000002.pdf', 'kova_print_20260301_090000.pdf'],
      ['2026-02-01 08:00', '打印', '00000004', '00000004.pdf', 'kova_print_20260201_080000.pdf'],
    ]);
    expect(elements.historyEmpty.hidden).toBe(true);
    elements.historyDoneButton.click();
    expect(elements.historyModal.hidden).toBe(true);
  });

  it('searches by number once typing pauses, and says when nothing matches', async () => {
    await openDialog();
    elements.historySearchInput.value = '0004';
    elements.historySearchInput.dispatchEvent(new Event('input'));
    elements.historySearchInput.value = ' 00004 ';
    elements.historySearchInput.dispatchEvent(new Event('input'));
    await flush(250);
    expect(page.callsOf('ListPrintHistory').slice(1)).toEqual([[{ number: '00004', limit: 200 }]]);
    expect(listed().map((row) => row[2])).toEqual(['00000004']);
    elements.historySearchInput.value = '999';
    elements.historySearchInput.dispatchEvent(new Event('input'));
    await flush(250);
    expect(listed()).toEqual([]);
    expect(elements.historyEmpty.hidden).toBe(false);
    expect(elements.historyEmpty.textContent).toBe('没有找到该号码的打印记录');
  });

  it('removes one entry, and the queue forgets an invoice whose last entry went', async () => {
    await loadBatch(page, ['00000004']);
    expect(statuses()).toEqual([['00000004.pdf', '正常', '已打印2026-02-01']]);
    await openDialog();
    elements.historyList.querySelectorAll('.history-remove-btn')[2].click();
    await flush();
    expect(page.callsOf('RemovePrintHistoryEntry')).toEqual([[3]]);
    expect(listed().map((row) => row[0])).toEqual(['2026-04-02 10:30', '2026-03-01 09:00']);
    expect(statuses()).toEqual([['00000004.pdf', '正常', '']]);
  });

  it('clears everything only after the confirmation', async () => {
    await loadBatch(page, ['00000002']);
    await openDialog();
    elements.historyClearButton.click();
    expect(elements.historyConfirm.hidden).toBe(false);
    elements.historyConfirmCancelButton.click();
    expect(elements.historyConfirm.hidden).toBe(true);
    expect(page.callsOf('ClearPrintHistory')).toEqual([]);

    elements.historyClearButton.click();
    elements.historyConfirmClearButton.click();
    await flush();
    expect(page.callsOf('ClearPrintHistory')).toEqual([[]]);
    expect(listed()).toEqual([]);
    expect(elements.historyEmpty.textContent).toBe('暂无打印记录');
    expect(statuses()).toEqual([['00000002.pdf', '正常', '']]);
    expect(notices()).toContainEqual(['success', '打印记录已清空']);
  });

  it('keeps 清空全部 out of use while the ledger is empty, whatever a search finds', async () => {
    const clear = elements.historyClearButton;
    await openDialog();
    expect(clear.disabled).toBe(false);
    elements.historySearchInput.value = '999';
    elements.historySearchInput.dispatchEvent(new Event('input'));
    await flush(250);
    expect([listed(), clear.disabled]).toEqual([[], false]);

    elements.historyClearButton.click();
    elements.historyConfirmClearButton.click();
    await flush();
    expect(clear.disabled).toBe(true);
    elements.historyDoneButton.click();
    await openDialog();
    expect(clear.disabled).toBe(true);

    // A print that ends while the dialog is open brings the entries, and the button, back.
    await loadBatch(page, ['00000001']);
    await page.ctx.services.outputs.print();
    await flush();
    expect([listed().map((row) => row[2]), clear.disabled]).toEqual([['00000001'], false]);
  });

  it('keeps 清空全部 out of use while the ledger cannot be listed', async () => {
    backend.operations.ListPrintHistory = () => {
      throw new Error('读取打印记录失败: disk I/O error');
    };
    await openDialog();
    expect(elements.historyClearButton.disabled).toBe(true);
  });

  it('a slow answer never replaces the list of a newer search', async () => {
    const slow = deferred();
    const list = backend.operations.ListPrintHistory;
    backend.operations.ListPrintHistory = (query) => (query.number === '' ? slow.promise : list(query));
    elements.historyButton.click();
    elements.historySearchInput.value = '0004';
    page.ctx.services.history.loadList();
    await flush();
    slow.resolve(list({ number: '' }));
    await flush();
    expect(listed().map((row) => row[2])).toEqual(['00000004']);
  });

  it('does not open while an update runs', async () => {
    page.ctx.state.updater.updating = true;
    await openDialog();
    expect(elements.historyModal.hidden).toBe(true);
    expect(page.callsOf('ListPrintHistory')).toEqual([]);
  });
});
