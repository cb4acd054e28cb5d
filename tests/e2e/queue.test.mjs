// The invoice queue in the real program: a mixed folder dropped onto the page is loaded by the
// backend, recognised (QR codes, the text-layer fallback), sorted, filtered and totalled; rows
// are dragged; the drag-order guide is remembered across a restart; the queue is cleared.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession } from './lib/host_session.mjs';
import { InvoicePage, SELECTORS } from './lib/invoice_page.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';

let workDir;
let batch;
let host;
let page;

/** Starts the program with its own home (so its remembered guide flag is its own) and its page object. */
async function startHost(name, homeDir) {
  fs.mkdirSync(homeDir, { recursive: true });
  const session = await HostSession.start({ name, env: { HOME: homeDir, XDG_CONFIG_HOME: path.join(homeDir, '.config') } });
  const sessionPage = new InvoicePage(session);
  await sessionPage.waitReady();
  return { session, sessionPage };
}

/** An empty queue with default controls, then the given paths loaded as a drop loads them. */
async function queueOf(paths) {
  await page.resetQueue();
  await page.dropPaths(paths);
}

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-queue-'));
  batch = path.join(workDir, '发票批次');
  makeInvoiceFiles(batch, [
    { name: '01-专票.pdf', kind: 'pdf', seal: true, pages: 3, width: 595, height: 842, qr: qrText({ type: '01', code: '4400191130', number: '25442000000000000120', amount: '300.00', date: '20250301', check: '12345' }) },
    { name: '02-普票.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: '25442000000000000019', amount: '100.50', date: '20250301' }) },
    { name: '03-二月.pdf', kind: 'pdf', pages: 2, qr: qrText({ type: '32', number: '25442000000000000500', amount: '50.25', date: '20250201' }) },
    { name: '04-重复.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: '25442000000000000019', amount: '100.50', date: '20250301' }) },
    {
      name: '05-文本层.pdf',
      kind: 'text-pdf',
      lines: ['电子发票（普通发票）', '发票号码：25442000000000000777', '开票日期：2025年6月5日', '价税合计（大写）壹仟贰佰叁拾肆圆伍角陆分', '（小写）¥1,234.56'],
    },
    { name: '06-印章.png', kind: 'png' },
    {
      name: '08-电子发票.ofd',
      kind: 'ofd',
      lines: ['电子发票（普通发票）', '发票号码：25442000000000000800'],
      images: [{ entry: 'Doc_0/Res/qrcode.png', qr: qrText({ type: '32', number: '25442000000000000800', amount: '80.00', date: '20250110' }) }, { entry: 'Doc_0/Res/seal.jpg' }],
    },
    { name: '09-图片.png', kind: 'png', qr: qrText({ type: '04', number: '25442000000000000900', amount: '20.00', date: '20250115' }) },
  ]);
  fs.writeFileSync(path.join(batch, '07-损坏.pdf'), '%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R\n% cut off here\n');
  fs.writeFileSync(path.join(batch, '说明.txt'), 'not an invoice');
  ({ session: host, sessionPage: page } = await startHost('queue', path.join(workDir, 'home')));
});

after(async () => {
  await host?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('a dropped folder becomes a recognised, sorted, totalled queue with duplicates flagged', async () => {
  await queueOf([batch]);

  // Old-style invoices' QR amounts (金额, before tax) carry the mark 未税; a code whose
  // amount the record takes as 价税合计 (the 04 one here) carries none.
  assert.deepEqual(await page.getRows(), [
    ['1', '08-电子发票.ofd', '普票', '000800', '2025-01-10', '80.00元', '正常'],
    ['2', '09-图片.png', '普票', '000900', '2025-01-15', '20.00元', '正常'],
    ['3', '03-二月.pdf', '普票', '000500', '2025-02-01', '50.25元', '正常'],
    ['4', '02-普票.pdf', '普票', '000019', '2025-03-01', '100.50元未税', '重复'],
    ['5', '04-重复.pdf', '普票', '000019', '2025-03-01', '100.50元未税', '重复'],
    ['6', '01-专票.pdf', '专票', '000120', '2025-03-01', '300.00元未税', '正常'],
    ['7', '05-文本层.pdf', '普票', '000777', '2025-06-05', '1,234.56元', '正常'],
    ['8', '06-印章.png', '--', '--', '--', '--', '未识别'],
    ['9', '07-损坏.pdf', '--', '--', '--', '--', '未识别'],
  ]);
  const items = await page.getItems('(item) => ({ name: item.name, pages: item.pages.map((p) => [p.pageNo, Math.round(p.width), Math.round(p.height)]), preview: item.previewStatus, error: item.recognitionError })');
  const byName = Object.fromEntries(items.map((item) => [item.name, item]));
  // Documents read side by side in one pdf.js worker must not lend each other their pages.
  assert.deepEqual(byName['01-专票.pdf'].pages, [[1, 595, 842], [2, 595, 842], [3, 595, 842]]);
  assert.deepEqual(byName['03-二月.pdf'].pages, [[1, 680, 396], [2, 680, 396]]);
  assert.deepEqual(byName['02-普票.pdf'].pages, [[1, 680, 396]]);
  assert.deepEqual(byName['05-文本层.pdf'].pages, [[1, 595, 842]]);
  assert.equal(byName['09-图片.png'].pages.length, 1);
  assert.ok(byName['09-图片.png'].pages[0][1] > 0);
  assert.deepEqual(byName['07-损坏.pdf'].pages, []);
  assert.equal(byName['07-损坏.pdf'].preview, 'failed');
  assert.match(byName['05-文本层.pdf'].error, /PDF 中未找到嵌入图片/);
  // An OFD invoice is one item: the PDF rendered from its page (210 x 140 mm), read through its QR code.
  assert.deepEqual(byName['08-电子发票.ofd'].pages, [[1, 595, 397]]);
  assert.equal(byName['08-电子发票.ofd'].preview, 'ready');
  assert.equal(byName['08-电子发票.ofd'].error, '');
  assert.match(await page.getRowError(8), /^预览失败：/);
  assert.deepEqual(await page.getRowClassFlags('is-duplicate'), [false, false, false, true, true, false, false, false, false]);

  assert.deepEqual(await page.getTabCounts(), ['9', '6', '2']);
  assert.equal(await page.getSummaryText(), '识别发票：7张，计1,885.81元普票：6张，计1,585.81元专票：1张，计300.00元');
  assert.equal(await page.isHidden(SELECTORS.summaryDuplicate), false);
  assert.equal(await page.getText(SELECTORS.summaryDuplicate), '1重复');
  assert.equal(await page.isHidden(SELECTORS.summaryProgress), true);
  assert.deepEqual(await page.getOutputButtonsDisabled(), [false, false, false]);
  assert.equal(await page.hasClass(SELECTORS.clearButton, 'has-files'), true);
  await host.screenshot('queue-filled.png');

  // The dedup tab hides the second copy and the unrecognised files; the totals follow the view.
  await page.selectTab('dedup');
  assert.deepEqual(await page.getRowNames(), ['08-电子发票.ofd', '09-图片.png', '03-二月.pdf', '02-普票.pdf', '01-专票.pdf', '05-文本层.pdf']);
  assert.equal(await page.getText(SELECTORS.recognizedAmount), '1,785.31元');
  await host.screenshot('queue-dedup.png');
});

test('a mixed batch of invoices and tickets shows each kind and totals what each is worth', async () => {
  const mixed = path.join(workDir, '混合批次');
  makeInvoiceFiles(mixed, [
    { name: 'a-增值税发票.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: '00001001', amount: '47.26', date: '20241201', check: '12345678901234567890' }) },
    { name: 'b-数电发票.pdf', kind: 'pdf', qr: qrText({ type: '32', number: '24442000000000001002', amount: '53.40', date: '20241202' }) },
    { name: 'c-机票.pdf', kind: 'pdf', qr: qrText({ type: '61', number: '24310000000000001003', amount: '1280.00', date: '20241203' }) },
    {
      // A railway e-ticket whose only picture is its seal: its fields are in the attached data.
      name: 'd-火车票.ofd',
      kind: 'ofd',
      images: [{ entry: 'Doc_0/Res/seal.png' }],
      attachments: [{
        name: 'rai_issuer_24119100000000001004.xml',
        taxonomy: 'rai',
        facts: {
          ElectronicInvoiceRailwayETicketNumber: '24119100000000001004', DateOfIssue: '2024-12-04', Fare: '553.00',
          Name: '测试乘客', TrainNumber: 'G123', TravelDate: '2024-12-05', DepartureStation: '甲城', DestinationStation: '乙城',
        },
      }],
    },
    // The pilot railway e-ticket's QR code: six fields, no code; read by position it made a date of "b2b2".
    { name: 'e-火车票试点.png', kind: 'png', qr: '01,10,22119100000000001005,166.05,20241205,b2b2' },
    // A code of some other kind: never fields.
    { name: 'f-网址.png', kind: 'png', qr: 'https://example.com/a,b,c,d,e,f' },
  ]);
  await queueOf([mixed]);

  assert.deepEqual(await page.getRows(), [
    ['1', 'a-增值税发票.pdf', '普票', '001001', '2024-12-01', '47.26元未税', '正常'], // 金额: the QR code of an old-style invoice
    ['2', 'b-数电发票.pdf', '普票', '001002', '2024-12-02', '53.40元', '正常'],
    ['3', 'c-机票.pdf', '机票', '001003', '2024-12-03', '1,280.00元', '正常'],
    ['4', 'd-火车票.ofd', '火车票', '001004', '2024-12-04', '553.00元', '正常'],
    ['5', 'e-火车票试点.png', '火车票', '001005', '2024-12-05', '166.05元未税', '正常'],
    ['6', 'f-网址.png', '--', '--', '--', '--', '未识别'],
  ]);
  const kinds = await page.getItems('(item) => [item.name, item.invoiceKind, item.invoiceTypeName, item.passenger, item.tripNumber, item.departure, item.arrival, item.recognitionError]');
  assert.deepEqual(kinds, [
    ['a-增值税发票.pdf', 'vat-normal', '增值税电子普通发票', '', '', '', '', ''],
    ['b-数电发票.pdf', 'digital-normal', '电子发票(普通发票)', '', '', '', '', ''],
    ['c-机票.pdf', 'air', '电子发票(航空运输电子客票行程单)', '', '', '', '', ''],
    ['d-火车票.ofd', 'railway', '电子发票(铁路电子客票)', '测试乘客', 'G123', '甲城', '乙城', ''],
    ['e-火车票试点.png', 'railway', '电子发票(铁路电子客票)', '', '', '', '', ''],
    ['f-网址.png', '', '', '', '', '', '', '不是发票二维码: 首个字段“https://example.com/a”不是版本号'],
  ]);
  // Each counted once, by what it is worth.
  assert.equal(await page.getText(SELECTORS.recognizedAmount), '2,099.71元');
});

test('sorting by type first and placing unrecognised files on top', async () => {
  await queueOf([batch]);
  await page.chooseSort('type-date');
  await page.setPlacement('top');
  assert.deepEqual(await page.getRowNames(), [
    '06-印章.png',
    '07-损坏.pdf',
    '08-电子发票.ofd',
    '09-图片.png',
    '03-二月.pdf',
    '02-普票.pdf',
    '04-重复.pdf',
    '05-文本层.pdf',
    '01-专票.pdf',
  ]);
});

function nextCdpEvent(session, method, timeout = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      session.cdp.socket.off('message', onMessage);
      reject(new Error(`no ${method} within ${timeout} ms`));
    }, timeout);
    function onMessage(data) {
      const message = JSON.parse(data.toString());
      if (message.method !== method) return;
      clearTimeout(timer);
      session.cdp.socket.off('message', onMessage);
      resolve(message.params);
    }
    session.cdp.socket.on('message', onMessage);
  });
}

// Drags the row at `from` onto the row at `to` with the engine's own drag and drop: the engine
// starts the drag from real mouse input and the test hands the intercepted drag back to it.
async function dragRow(session, from, to) {
  const centre = (index) => session.evaluate(`(() => {
    const r = document.querySelectorAll(${JSON.stringify(SELECTORS.rows)})[${index}].querySelector('.queue-cell--name').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);
  const start = await centre(from);
  const end = await centre(to);
  await session.cdp.send('Input.setInterceptDrags', { enabled: true });
  const intercepted = nextCdpEvent(session, 'Input.dragIntercepted');
  await session.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: start.x, y: start.y });
  await session.cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: start.x, y: start.y, button: 'left', clickCount: 1 });
  for (let step = 1; step <= 5; step += 1) {
    await session.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: start.x, y: start.y + step * 4, button: 'left', buttons: 1 });
  }
  const { data } = await intercepted;
  for (const type of ['dragEnter', 'dragOver']) await session.cdp.send('Input.dispatchDragEvent', { type, x: end.x, y: end.y, data });
  await session.cdp.send('Input.dispatchDragEvent', { type: 'drop', x: end.x, y: end.y, data });
  await session.cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: end.x, y: end.y, button: 'left', clickCount: 1 });
  await session.cdp.send('Input.setInterceptDrags', { enabled: false });
  await session.waitForFunction('window.xhPage.state.dragFileId === null');
}

test('dragging a row reorders the queue and ends the drag-order guide for good', async () => {
  // A program of its own with a new home: the guide has never been done there.
  const { session, sessionPage } = await startHost('queue-drag', path.join(workDir, 'home-drag'));
  try {
    await sessionPage.dropPaths([batch]);
    assert.equal(await sessionPage.hasClass(SELECTORS.dragHint, 'is-highlighted'), true);
    const before = await sessionPage.getRowNames();
    await dragRow(session, 0, 2);
    const after = await sessionPage.getRowNames();
    assert.deepEqual(after, [before[1], before[2], before[0], ...before.slice(3)]);
    assert.deepEqual((await sessionPage.getRows()).map((cells) => cells[0]), after.map((_, i) => String(i + 1)));
    assert.deepEqual(await sessionPage.getItems('(item) => item.name'), after);
    assert.equal(await sessionPage.hasClass(SELECTORS.dragHint, 'is-highlighted'), false);
    assert.deepEqual(await session.callOperation('IsQueueDragGuideDone'), { ok: true, value: true });
    assert.equal(await sessionPage.isHidden(SELECTORS.dropOverlay), true);
  } finally {
    await session.close();
  }
});

test('at 1024 x 768 no amount is cut: a long file name gives way, with its whole name on hover', async () => {
  const wide = path.join(workDir, '大额批次');
  const longName = '2025年第一季度北京市朝阳区某某科技有限公司差旅及办公用品报销电子发票原件扫描版.pdf';
  makeInvoiceFiles(wide, [
    { name: longName, kind: 'pdf', qr: qrText({ type: '01', code: '4400191130', number: '25442000000000003001', amount: '99999999.99', date: '20250301' }) },
    { name: 'b.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: '25442000000000003002', amount: '46.62', date: '20250302' }) },
    { name: 'c.pdf', kind: 'pdf', qr: qrText({ type: '01', code: '4400191130', number: '25442000000000003003', amount: '1456.31', date: '20250303' }) },
    { name: 'd.pdf', kind: 'pdf', qr: qrText({ type: '32', number: '25442000000000003004', amount: '12345678.90', date: '20250304' }) },
    { name: 'e.png', kind: 'png' },
  ]);
  await queueOf([wide]);
  await page.waitRows(5);
  await host.waitForFunction(`xhPage.state.queueItems.filter((item) => item.invoiceNumber).length === 4
    && document.querySelectorAll('#queue .queue-status.is-unrecognized').length === 1`);
  const measured = await host.evaluate(`(() => {
    const cut = (el) => el.scrollWidth > el.clientWidth;
    const scroll = document.querySelector('.queue-scroll');
    return {
      window: [innerWidth, innerHeight],
      sideways: scroll.scrollWidth > scroll.clientWidth,
      cutHeads: Array.from(document.querySelectorAll('.queue-head > span'), (span) => (cut(span) ? span.textContent : '')).filter(Boolean),
      rows: Array.from(document.querySelectorAll(${JSON.stringify(SELECTORS.rows)}), (row) => {
        const cell = (name) => row.querySelector('.queue-cell--' + name);
        const cells = ['order', 'type', 'number', 'date', 'amount', 'status', 'actions'].filter((name) => cut(cell(name)));
        // What the amount with its mark takes, in the frame's own (unscaled) pixels.
        const range = document.createRange();
        range.selectNodeContents(cell('amount'));
        const scale = Number(document.querySelector('.app-frame').dataset.scale) || 1;
        const widths = [Math.round(range.getBoundingClientRect().width / scale), cell('amount').clientWidth, cell('name').clientWidth];
        return { amount: cell('amount').textContent, nameCut: cut(cell('name')), title: cell('name').title, cutCells: cells, widths };
      }),
    };
  })()`);
  await host.screenshot('queue-long-amounts.png');
  for (const row of measured.rows.slice(0, 4)) console.log(`${row.amount}: ${row.widths[0]} px in an amount cell of ${row.widths[1]} px, name cell ${row.widths[2]} px`);
  assert.deepEqual(measured.window, [1024, 768]);
  assert.equal(measured.sideways, false, 'the table fits without scrolling sideways');
  assert.deepEqual(measured.cutHeads, [], 'every column title is whole');
  assert.deepEqual(measured.rows.map((row) => [row.amount, row.cutCells]), [
    ['99,999,999.99元未税', []],
    ['46.62元未税', []],
    ['1,456.31元未税', []],
    ['12,345,678.90元', []],
    ['--', []],
  ]);
  assert.deepEqual(measured.rows.map((row) => row.nameCut), [true, false, false, false, false]);
  assert.equal(measured.rows[0].title, longName);
});

test('clearing empties the queue and the backend cache', async () => {
  await queueOf([batch]);
  const id = (await page.getItems('(item) => item.backendFileId'))[0];
  await host.click(SELECTORS.clearButton);
  await host.waitFor(SELECTORS.emptyQueue);
  assert.deepEqual(await page.getTabCounts(), ['0', '0', '0']);
  assert.deepEqual(await page.getOutputButtonsDisabled(), [true, true, true]);
  assert.equal(await page.isHidden(SELECTORS.summaryExtra), true);
  // Composition reads only the cache, so an id from before the clear no longer composes.
  const composed = await host.callOperation('GeneratePdfFile', [{ fileIds: [id], layoutMode: 'single' }]);
  assert.equal(composed.ok, false);
});

test('a drop loads every file it can and names each one it cannot, with the reason', async () => {
  const empty = path.join(workDir, '空文件夹');
  fs.mkdirSync(empty, { recursive: true });
  await queueOf([empty]);
  await page.waitNotice('warning', `(text) => text === '未检测到有效发票文件，请重新上传！'`);

  const textOnly = path.join(workDir, 'readme.txt');
  fs.writeFileSync(textOnly, 'hello');
  await queueOf([textOnly]);
  await page.waitNotice('error', `(text) => text === '以下文件无法导入：readme.txt（不支持的文件格式: txt）'`);
  assert.equal(await page.getState('queueItems.length'), 0);

  // A good PDF dropped with a damaged OFD and a missing file: the PDF is queued and read, the
  // other two are named in one notice, each with its reason.
  const damaged = path.join(workDir, '坏的.ofd');
  fs.writeFileSync(damaged, 'not a zip archive');
  const missing = path.join(workDir, '不存在.pdf');
  await page.resetQueue();
  await page.dropPaths([path.join(batch, '05-文本层.pdf'), damaged, missing]);
  const notice = await page.waitNotice('error', `(text) => text.startsWith('以下文件无法导入：不存在.pdf')`);
  assert.match(notice, /^以下文件无法导入：不存在\.pdf（读取文件信息失败: stat .+）；坏的\.ofd（OFD解析失败: .+）$/);
  const rows = await page.waitRows(1);
  assert.equal(rows[0][1], '05-文本层.pdf');
  await host.waitForFunction('!xhPage.state.isUploading');
  assert.deepEqual(await page.getItems('(item) => [item.name, item.recognitionStatus]'), [['05-文本层.pdf', 'ready']]);
});

test('after a restart the guide stays done', async () => {
  const home = path.join(workDir, 'home-restart');
  const first = await startHost('queue-guide-done', home);
  try {
    const marked = await first.session.callOperation('MarkQueueDragGuideDone');
    assert.equal(marked.ok, true, marked.error);
  } finally {
    await first.session.close();
  }
  const { session, sessionPage } = await startHost('queue-restart', home);
  try {
    await sessionPage.dropPaths([path.join(batch, '01-专票.pdf'), path.join(batch, '02-普票.pdf')]);
    assert.equal(await sessionPage.getState('queueItems.length'), 2);
    assert.equal(await sessionPage.hasClass(SELECTORS.dragHint, 'is-highlighted'), false);
    assert.equal(await sessionPage.exists(SELECTORS.guideHint), false);
  } finally {
    await session.close();
  }
});
