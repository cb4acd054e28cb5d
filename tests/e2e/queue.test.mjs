// The invoice queue in the real program: a mixed folder dropped onto the page is loaded by the
// backend, recognised (QR codes, the text-layer fallback), sorted, filtered and totalled; rows
// are dragged; the drag-order guide is remembered across a restart; the queue is cleared.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession } from './lib/host_session.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';

let workDir;
let homeDir;
let batch;
let host;

function startHost(name) {
  // The same home for every start, so that the remembered guide flag survives a restart.
  return HostSession.start({ name, env: { HOME: homeDir, XDG_CONFIG_HOME: path.join(homeDir, '.config') } });
}

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-queue-'));
  homeDir = path.join(workDir, 'home');
  fs.mkdirSync(homeDir);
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
    { name: '08-电子发票.ofd', kind: 'ofd', images: [{ entry: 'Doc_0/Res/qrcode.png', qr: qrText({ type: '32', number: '1', amount: '1', date: '20250101' }) }, { entry: 'Doc_0/Res/seal.jpg' }] },
    { name: '09-图片.png', kind: 'png', qr: qrText({ type: '04', number: '25442000000000000900', amount: '20.00', date: '20250115' }) },
  ]);
  fs.writeFileSync(path.join(batch, '07-损坏.pdf'), '%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R\n% cut off here\n');
  fs.writeFileSync(path.join(batch, '说明.txt'), 'not an invoice');
  host = await startHost('queue');
});

after(async () => {
  await host?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

const ROWS = `Array.from(document.querySelectorAll('#queue .queue-row'), (row) => Array.from(row.querySelectorAll('.queue-cell'), (cell) => cell.textContent).slice(0, 7))`;
const TEXT = (selector) => `document.querySelector(${JSON.stringify(selector)}).textContent`;

async function dropPaths(paths) {
  return host.evaluate(`window.xhPage.services.files.handleDroppedPaths(${JSON.stringify(paths)}).then(() => true)`);
}

test('a dropped folder becomes a recognised, sorted, totalled queue with duplicates flagged', async () => {
  await host.waitForFunction('window.xhPage && document.querySelector("#queue .queue-empty")');
  await dropPaths([batch]);

  assert.deepEqual(await host.evaluate(ROWS), [
    ['1', '09-图片.png', '普票', '000900', '2025-01-15', '20.00元', '正常'],
    ['2', '03-二月.pdf', '普票', '000500', '2025-02-01', '50.25元', '正常'],
    ['3', '02-普票.pdf', '普票', '000019', '2025-03-01', '100.50元', '重复'],
    ['4', '04-重复.pdf', '普票', '000019', '2025-03-01', '100.50元', '重复'],
    ['5', '01-专票.pdf', '专票', '000120', '2025-03-01', '300.00元', '正常'],
    ['6', '05-文本层.pdf', '--', '000777', '2025-06-05', '1,234.56元', '正常'],
    ['7', '06-印章.png', '--', '--', '--', '--', '未识别'],
    ['8', '07-损坏.pdf', '--', '--', '--', '--', '未识别'],
    ['9', '08-电子发票_p0.png', '--', '--', '--', '--', '未识别'],
    ['10', '08-电子发票_p1.jpg', '--', '--', '--', '--', '未识别'],
  ]);
  const items = await host.evaluate(`window.xhPage.state.files.map((item) => ({ name: item.name, pages: item.pages.map((p) => [p.pageNo, Math.round(p.width), Math.round(p.height)]), preview: item.previewStatus, error: item.recognitionError }))`);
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
  assert.equal(byName['08-电子发票_p0.png'].error, '文件缓存已过期，请重新导入');
  assert.match(await host.evaluate(`document.querySelectorAll('#queue .queue-row')[7].querySelector('.queue-row-error').textContent`), /^预览失败：/);
  assert.deepEqual(await host.evaluate(`Array.from(document.querySelectorAll('#queue .queue-row'), (row) => row.classList.contains('is-duplicate'))`), [false, false, true, true, false, false, false, false, false, false]);

  assert.deepEqual(await host.evaluate(`['file-count', 'dedup-count', 'unrecognized-count'].map((id) => document.getElementById(id).textContent)`), ['10', '5', '4']);
  assert.equal(await host.evaluate(`document.querySelector('.summary-group').innerText.replace(/\\s+/g, '')`), '识别发票：6张，计1,805.81元普票：5张，计1,505.81元专票：1张，计300.00元');
  assert.equal(await host.evaluate('document.getElementById("summary-duplicate").hidden'), false);
  assert.equal(await host.evaluate(TEXT('#summary-duplicate')), '1重复');
  assert.equal(await host.evaluate('document.getElementById("summary-progress").hidden'), true);
  assert.deepEqual(await host.evaluate(`['download-button', 'print-button', 'export-data-button'].map((id) => document.getElementById(id).disabled)`), [false, false, false]);
  assert.equal(await host.evaluate(`document.getElementById('clear-button').classList.contains('has-files')`), true);
  await host.screenshot('queue-filled.png');

  // The dedup tab hides the second copy and the unrecognised files; the totals follow the view.
  await host.click('.invoice-tab[data-filter="dedup"]');
  assert.deepEqual((await host.evaluate(ROWS)).map((cells) => cells[1]), ['09-图片.png', '03-二月.pdf', '02-普票.pdf', '01-专票.pdf', '05-文本层.pdf']);
  assert.equal(await host.evaluate(TEXT('#recognized-amount')), '1,705.31元');
  await host.screenshot('queue-dedup.png');
  await host.click('.invoice-tab[data-filter="all"]');
});

test('sorting by type first and placing unrecognised files on top', async () => {
  await host.click('.custom-select-trigger--sort');
  await host.click('.custom-select-options.is-open .custom-select-option[data-value="type-date"]');
  await host.evaluate(`(() => { const select = document.getElementById('unrecognized-placement'); select.value = 'top'; select.dispatchEvent(new Event('change')); return true; })()`);
  assert.deepEqual((await host.evaluate(ROWS)).map((cells) => cells[1]), [
    '06-印章.png',
    '07-损坏.pdf',
    '08-电子发票_p0.png',
    '08-电子发票_p1.jpg',
    '09-图片.png',
    '03-二月.pdf',
    '02-普票.pdf',
    '04-重复.pdf',
    '05-文本层.pdf',
    '01-专票.pdf',
  ]);
});

function nextCdpEvent(method, timeout = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      host.cdp.socket.off('message', onMessage);
      reject(new Error(`no ${method} within ${timeout} ms`));
    }, timeout);
    function onMessage(data) {
      const message = JSON.parse(data.toString());
      if (message.method !== method) return;
      clearTimeout(timer);
      host.cdp.socket.off('message', onMessage);
      resolve(message.params);
    }
    host.cdp.socket.on('message', onMessage);
  });
}

// Drags the row at `from` onto the row at `to` with the engine's own drag and drop: the engine
// starts the drag from real mouse input and the test hands the intercepted drag back to it.
async function dragRow(from, to) {
  const centre = (index) => host.evaluate(`(() => {
    const r = document.querySelectorAll('#queue .queue-row')[${index}].querySelector('.queue-cell--name').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);
  const start = await centre(from);
  const end = await centre(to);
  await host.cdp.send('Input.setInterceptDrags', { enabled: true });
  const intercepted = nextCdpEvent('Input.dragIntercepted');
  await host.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: start.x, y: start.y });
  await host.cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: start.x, y: start.y, button: 'left', clickCount: 1 });
  for (let step = 1; step <= 5; step += 1) {
    await host.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: start.x, y: start.y + step * 4, button: 'left', buttons: 1 });
  }
  const { data } = await intercepted;
  for (const type of ['dragEnter', 'dragOver']) await host.cdp.send('Input.dispatchDragEvent', { type, x: end.x, y: end.y, data });
  await host.cdp.send('Input.dispatchDragEvent', { type: 'drop', x: end.x, y: end.y, data });
  await host.cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: end.x, y: end.y, button: 'left', clickCount: 1 });
  await host.cdp.send('Input.setInterceptDrags', { enabled: false });
  await host.waitForFunction('window.xhPage.state.dragFileId === null');
}

test('dragging a row reorders the queue and ends the drag-order guide for good', async () => {
  const names = async () => (await host.evaluate(ROWS)).map((cells) => cells[1]);
  assert.equal(await host.evaluate(`document.querySelector('.queue-drag-hint').classList.contains('is-highlighted')`), true);
  const before = await names();
  await dragRow(0, 2);
  const after = await names();
  assert.deepEqual(after, [before[1], before[2], before[0], ...before.slice(3)]);
  assert.deepEqual((await host.evaluate(ROWS)).map((cells) => cells[0]), after.map((_, i) => String(i + 1)));
  assert.deepEqual(await host.evaluate('window.xhPage.state.files.map((item) => item.name)'), after);
  assert.equal(await host.evaluate(`document.querySelector('.queue-drag-hint').classList.contains('is-highlighted')`), false);
  assert.deepEqual(await host.callOperation('IsQueueDragGuideDone'), { ok: true, value: true });
  assert.equal(await host.evaluate('document.getElementById("global-drop-overlay").hidden'), true);
});

test('clearing empties the queue and the backend cache', async () => {
  const id = await host.evaluate('window.xhPage.state.files[0].backendFileId');
  await host.click('#clear-button');
  await host.waitFor('#queue .queue-empty');
  assert.deepEqual(await host.evaluate(`['file-count', 'dedup-count', 'unrecognized-count'].map((id) => document.getElementById(id).textContent)`), ['0', '0', '0']);
  assert.deepEqual(await host.evaluate(`['download-button', 'print-button', 'export-data-button'].map((id) => document.getElementById(id).disabled)`), [true, true, true]);
  assert.equal(await host.evaluate('document.getElementById("summary-extra").hidden'), true);
  // Composition reads only the cache, so an id from before the clear no longer composes.
  const composed = await host.callOperation('GeneratePdfFile', [{ fileIds: [id], layoutMode: 'single' }]);
  assert.equal(composed.ok, false);
});

test('files that are not invoices warn, a damaged OFD reports the backend error', async () => {
  const textOnly = path.join(workDir, 'readme.txt');
  fs.writeFileSync(textOnly, 'hello');
  await dropPaths([textOnly]);
  await host.waitForFunction(`Array.from(document.querySelectorAll('.global-notice--warning'), (n) => n.textContent).includes('未检测到有效发票文件，请重新上传！')`);

  const damaged = path.join(workDir, '坏的.ofd');
  fs.writeFileSync(damaged, 'not a zip archive');
  await dropPaths([path.join(batch, '02-普票.pdf'), damaged]);
  const error = await host.waitForFunction(`Array.from(document.querySelectorAll('.global-notice--error'), (n) => n.textContent).find((t) => t.startsWith('OFD解析失败 (坏的.ofd): '))`);
  assert.ok(error);
  assert.equal(await host.evaluate('window.xhPage.state.files.length'), 0);
});

test('after a restart the guide stays done', async () => {
  await host.close();
  host = await startHost('queue-restart');
  await host.waitForFunction('window.xhPage && document.querySelector("#queue .queue-empty")');
  await dropPaths([path.join(batch, '01-专票.pdf'), path.join(batch, '02-普票.pdf')]);
  assert.equal(await host.evaluate('window.xhPage.state.files.length'), 2);
  assert.equal(await host.evaluate(`document.querySelector('.queue-drag-hint').classList.contains('is-highlighted')`), false);
  assert.equal(await host.evaluate(`document.querySelector('#queue .is-guide-hint')`), null);
});
