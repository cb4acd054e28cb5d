// Smoke test of the real program: window, page, bridge round trips, the
// large-result path and the bytes of a loaded file by its id, under a private Xvfb display.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makePdf } from './lib/fixtures.mjs';
import { HostSession } from './lib/host_session.mjs';

let host;
let workDir;

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-files-'));
  host = await HostSession.start({ name: 'smoke' });
});

after(async () => {
  await host?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('the window opens with its title, size and the page showing the version from the backend', async () => {
  const version = await host.callOperation('GetAppVersion');
  assert.equal(version.ok, true, version.error);
  assert.match(version.value, /^\d{2}\.\d{2}\.\d{2}\.\d+$/);

  await host.waitForFunction(`document.querySelector('#topbar-version')?.textContent !== 'v--'`);
  assert.equal(await host.waitFor('#topbar-version'), `v${version.value}`);

  const windowId = await host.waitForWindow(`岫禾发票打印助手 ${version.value}`);
  const geometry = host.x11('xdotool', ['getwindowgeometry', windowId]);
  assert.match(geometry, /Geometry: 1024x768/);

  await host.screenshot('smoke.png');
});

test('a load larger than the channel limit comes back whole through the app scheme', async () => {
  // Records carry ids, names and media types only, so it takes a large batch to pass 64 KiB.
  const folder = path.join(workDir, 'many');
  fs.mkdirSync(folder);
  const pdf = makePdf();
  const names = Array.from({ length: 600 }, (_, i) => `测试发票-第${String(i).padStart(4, '0')}张-二〇二五年.pdf`);
  for (const name of names) fs.writeFileSync(path.join(folder, name), pdf);

  // Note the addresses the bridge reads results from, to try one again later.
  await host.evaluate(`(() => {
    window.__resultUrls = [];
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (String(url).includes('/result/')) window.__resultUrls.push(String(url));
      return open.call(this, method, url, ...rest);
    };
    return true;
  })()`);
  const before = await host.evaluate('window.xhBridge.transportStats().resultsViaScheme');
  const result = await host.callOperation('LoadInvoiceFiles', [[folder]]);
  assert.equal(result.ok, true, result.error);
  assert.equal(result.value.length, names.length);
  assert.deepEqual(result.value.map((record) => record.name), names);
  for (const record of result.value) {
    assert.deepEqual(Object.keys(record), ['id', 'name', 'mimeType']);
    assert.match(record.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(record.mimeType, 'application/pdf');
  }
  assert.equal(await host.evaluate('window.xhBridge.transportStats().resultsViaScheme'), before + 1);

  // A parked result can be read once only.
  assert.match(await host.evaluate('window.__resultUrls.join()'), /^\/__host\/result\/[0-9a-f]{32}$/);
  const second = await host.evaluate(`new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open('GET', window.__resultUrls[0]);
    request.onload = () => resolve('read ' + request.status);
    request.onerror = () => resolve('refused');
    request.send();
  })`);
  assert.equal(second, 'refused');
  await host.callOperation('ClearFileCache');
});

test('a loaded file\'s bytes come back by its id, as binary, while the cache holds it', async () => {
  const pdf = makePdf({ paddingBytes: 100 * 1024 });
  const file = path.join(workDir, '按编号读取.pdf');
  fs.writeFileSync(file, pdf);
  const result = await host.callOperation('LoadInvoiceFiles', [[file]]);
  assert.equal(result.ok, true, result.error);
  const [{ id }] = result.value;

  // The bytes as the page reads them, and how the app scheme answers a read by its own address.
  const read = (expression) => host.evaluate(`window.xhBridge.readInvoiceFile(${expression}).then(
    (bytes) => ({ ok: true, base64: btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join('')) }),
    (error) => ({ ok: false, error: error.message }))`);
  const bytes = await read(JSON.stringify(id));
  assert.equal(bytes.ok, true, bytes.error);
  assert.equal(bytes.base64, pdf.toString('base64'));
  const contentType = await host.evaluate(`new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open('GET', '/__host/file/${id}');
    request.onload = () => resolve(request.getResponseHeader('Content-Type'));
    request.onerror = () => resolve('refused');
    request.send();
  })`);
  assert.equal(contentType, 'application/octet-stream');

  const refused = { ok: false, error: '读取发票文件失败' };
  for (const other of ['"no-such-id"', '""', JSON.stringify(file), '"../../etc/hostname"']) {
    assert.deepEqual(await read(other), refused, other);
  }
  assert.equal((await host.callOperation('ReleaseInvoiceFiles', [[id]])).ok, true);
  assert.deepEqual(await read(JSON.stringify(id)), refused, 'a released file is gone');
});

test('a failed call rejects with the backend message', async () => {
  // A file that cannot be loaded is named in the answer; only a malformed call fails.
  const result = await host.callOperation('LoadInvoiceFiles', [[path.join(workDir, 'missing.pdf'), 42]]);
  assert.equal(result.ok, false);
  assert.match(result.error, /^参数无效/);
});

test('the page cannot be navigated away from the app scheme', async () => {
  await host.evaluate(`(() => { window.__stillHere = true; location.href = 'file:///etc/hostname'; })()`);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await host.evaluate('location.href'), 'app://host/index.html');
  assert.equal(await host.evaluate('window.__stillHere === true'), true);
});

// Starts OpenInvoiceFiles without waiting, so the test can work the dialog.
async function openDialogCall() {
  await host.evaluate(`(() => {
    window.__openCall = window.xhBridge.callOperation('OpenInvoiceFiles').then(
      (value) => ({ ok: true, value: value.map((r) => ({ name: r.name, mimeType: r.mimeType })) }),
      (error) => ({ ok: false, error: error.message }));
    return true;
  })()`);
  return host.waitForWindow('选择发票文件');
}

test('the open dialog returns the chosen files, and nothing when cancelled', async () => {
  const folder = path.join(workDir, 'picked');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'b.pdf'), makePdf());
  fs.writeFileSync(path.join(folder, 'a.pdf'), makePdf());

  const dialog = await openDialogCall();
  host.x11('xdotool', ['windowactivate', '--sync', dialog]);
  // Qt's own dialog (no desktop theme under Xvfb): enter the folder, then the names.
  host.x11('xdotool', ['type', '--delay', '20', folder]);
  host.x11('xdotool', ['key', 'Return']);
  await new Promise((resolve) => setTimeout(resolve, 500));
  host.x11('xdotool', ['type', '--delay', '20', '"b.pdf" "a.pdf"']);
  host.x11('xdotool', ['key', 'Return']);
  const chosen = await host.evaluate('window.__openCall');
  assert.equal(chosen.ok, true, chosen.error);
  assert.deepEqual(chosen.value.map((r) => r.name).sort(), ['a.pdf', 'b.pdf']);
  assert.ok(chosen.value.every((r) => r.mimeType === 'application/pdf'));

  const again = await openDialogCall();
  host.x11('xdotool', ['windowactivate', '--sync', again]);
  host.x11('xdotool', ['key', 'Escape']);
  assert.deepEqual(await host.evaluate('window.__openCall'), { ok: true, value: [] });
});

test('the frameless window resizes from its corner, and maximising is reported to the page', async () => {
  const windowId = host.x11('xdotool', ['search', '--onlyvisible', '--name', '^岫禾发票打印助手 ']).split('\n')[0];
  const geometry = () => {
    const text = host.x11('xdotool', ['getwindowgeometry', windowId]);
    const [, x, y] = text.match(/Position: (-?\d+),(-?\d+)/).map(Number);
    const [, width, height] = text.match(/Geometry: (\d+)x(\d+)/).map(Number);
    return { x, y, width, height };
  };
  const start = geometry();
  const corner = { x: start.x + start.width - 3, y: start.y + start.height - 3 };
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  host.x11('xdotool', ['mousemove', '--sync', String(corner.x), String(corner.y)]);
  await pause(200);
  host.x11('xdotool', ['mousedown', '1']);
  await pause(200); // the window manager takes the pointer over
  for (let step = 1; step <= 10; step += 1) {
    host.x11('xdotool', ['mousemove', String(corner.x + 10 * step), String(corner.y + 5 * step)]);
    await pause(50);
  }
  host.x11('xdotool', ['mouseup', '1']);
  await host.waitForFunction(`innerWidth === ${start.width + 100} && innerHeight === ${start.height + 50}`);

  await host.evaluate(`(() => {
    window.__maximised = [];
    window.xhBridge.hostWindow.onMaximisedChange((flag) => window.__maximised.push(flag));
    return true;
  })()`);
  await host.evaluate('window.xhBridge.hostWindow.toggleMaximise()');
  await host.waitForFunction('window.__maximised.length === 1');
  assert.equal(await host.evaluate('window.xhBridge.hostWindow.isMaximised()'), true);
  await host.evaluate('window.xhBridge.hostWindow.toggleMaximise()');
  await host.waitForFunction('window.__maximised.length === 2');
  assert.deepEqual(await host.evaluate('window.__maximised'), [true, false]);
  await host.waitForFunction(`innerWidth === ${start.width + 100}`);
});

test('files dropped on the window reach the page as absolute paths with the drop position', async () => {
  const files = [path.join(workDir, 'drop-a.pdf'), path.join(workDir, 'drop b 发票.pdf')];
  for (const file of files) fs.writeFileSync(file, makePdf());
  await host.evaluate(`(() => {
    window.__drops = [];
    window.__dropEvents = new Set();
    window.xhBridge.onHostFileDrop((x, y, paths) => window.__drops.push({ x, y, paths }));
    for (const type of ['dragenter', 'drop']) {
      document.addEventListener(type, (e) => window.__dropEvents.add(type + ':' + [...e.dataTransfer.types].join()), true);
    }
    return true;
  })()`);

  await host.dropFiles(files, { x: 400, y: 300 });

  const drops = await host.waitForFunction('window.__drops.length > 0 && window.__drops');
  assert.deepEqual(drops, [{ x: 400, y: 300, paths: files }]);
  // The page still sees the drag itself (its overlay needs it) but never navigates to the file.
  assert.deepEqual(await host.evaluate('[...window.__dropEvents].sort()'), ['dragenter:Files', 'drop:Files']);
  assert.equal(await host.evaluate('location.href'), 'app://host/index.html');
});

test('started as a user starts it, the page offers no test hooks', async () => {
  const plain = await HostSession.start({ name: 'smoke-no-hooks', testHooks: false });
  try {
    // The page itself works: it asked the backend for the version through its own bridge
    // (waited for, since nothing else says when the start-up is done without the hooks).
    await plain.waitForFunction(`/^v\\d{2}\\.\\d{2}\\.\\d{2}\\.\\d+$/.test(document.getElementById('topbar-version').textContent)`);
    assert.deepEqual(await plain.evaluate(`['xhPage', 'xhBridge'].map((name) => name in window)`), [false, false]);
  } finally {
    await plain.close();
  }
  assert.equal(await host.evaluate(`'xhPage' in window && 'xhBridge' in window`), true);
});

test('closing from the page ends the program normally', async () => {
  // Not awaited in the page: the program ends before it could answer.
  await host.evaluate('setTimeout(() => window.xhBridge.hostWindow.quitApp(), 0), true');
  assert.equal(await host.waitForExit(), 0);
  assert.match(host.output(), /应用退出/);
});
