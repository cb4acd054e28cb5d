// The update flow in the real program against a fake vendor service: the
// offer dialog (forced and not), a download that breaks off, and a complete
// update that replaces a copy of the program with a stand-in new version.
//
// Needs a build whose service address is the fake service's loopback port
// (scripts/run-tests.sh makes one and names it in XH_SERVICE_HOST_EXE).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { FakeService, UPDATE_CHECK_PATH, sendBytes, serviceHostEnv, serviceHostExecutable, serviceTestsSkipReason } from './lib/fake_service.mjs';
import { HostSession } from './lib/host_session.mjs';
import { SELECTORS } from './lib/invoice_page.mjs';

const json = (value) => JSON.stringify(value);


const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const PROGRAM_NAME = 'xh-invoice-printer';

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

/** The dialog as the user sees it. */
function readDialog(host) {
  return host.evaluate(`(() => {
    return {
      shown: !document.querySelector(${json(SELECTORS.updateModal)}).hidden,
      title: document.querySelector(${json(SELECTORS.updateTitle)}).textContent,
      version: document.querySelector(${json(SELECTORS.updateVersion)}).textContent,
      message: document.querySelector(${json(SELECTORS.updateMessage)}).textContent,
      changelog: document.querySelector(${json(SELECTORS.updateChangelog)}).textContent,
      laterShown: !document.querySelector(${json(SELECTORS.updateLaterButton)}).hidden,
      laterDisabled: document.querySelector(${json(SELECTORS.updateLaterButton)}).disabled,
      nowDisabled: document.querySelector(${json(SELECTORS.updateNowButton)}).disabled,
      progressShown: !document.querySelector(${json(SELECTORS.updateProgressWrap)}).hidden,
      progress: document.querySelector(${json(SELECTORS.updateProgressText)}).textContent,
      bar: document.querySelector(${json(SELECTORS.updateProgressBar)}).style.width,
      updating: window.xhPage.state.updater.updating,
    };
  })()`);
}

const progressText = (host) => host.evaluate(`document.querySelector(${json(SELECTORS.updateProgressText)}).textContent`);

async function waitForProgress(host, pattern, timeout = 15000) {
  const deadline = Date.now() + timeout;
  let text = '';
  while (Date.now() < deadline) {
    text = await progressText(host);
    if (pattern.test(text)) return text;
    await sleep(50);
  }
  assert.fail(`progress never matched ${pattern}; last "${text}"`);
}

async function pressKey(host, key, code, keyCode) {
  for (const type of ['keyDown', 'keyUp']) {
    await host.cdp.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode });
  }
}

async function clickAt(host, x, y) {
  const base = { x, y, button: 'left', clickCount: 1 };
  await host.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  await host.cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...base });
  await host.cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...base });
}

function updateWorkDirs(tmpDir) {
  return fs.readdirSync(tmpDir).filter((name) => name.startsWith('xh_update_'));
}

function linuxArch() {
  const machine = os.machine();
  return { x86_64: 'amd64', aarch64: 'arm64' }[machine] ?? machine;
}

describe('an offered update that is not forced, with a download that breaks off', { skip: serviceTestsSkipReason() }, () => {
  const PACKAGE_SIZE = 100000;
  const SENT_BEFORE_BREAK = 40000;
  let service;
  let host;
  let tmpDir;
  let breakDownload;
  let offer;

  before(async () => {
    service = await FakeService.start();
    tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-update-tmp-'));
    offer = {
      hasUpdate: true,
      latestVersion: ' 99.01.010000 ',
      forceUpdate: false,
      changelog: '修复打印偏移\n新增四张排版',
      downloadUrl: `${service.url}/dl/${PROGRAM_NAME}`,
      sha256: 'ab'.repeat(32),
      publishedAt: '2099-01-01T00:00:00Z',
      message: '',
    };
    service.answerJson('POST', UPDATE_CHECK_PATH, 200, offer);
    const broken = new Promise((resolve) => (breakDownload = resolve));
    service.on('GET', `/dl/${PROGRAM_NAME}`, async (_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': PACKAGE_SIZE });
      res.write(Buffer.alloc(SENT_BEFORE_BREAK, 0x41));
      await broken;
      res.destroy();
    });
    process.env.XH_HOST_EXE = serviceHostExecutable();
    host = await HostSession.start({ name: 'update-offer', env: serviceHostEnv(tmpDir) });
  });

  after(async () => {
    breakDownload?.();
    await host?.close();
    await service?.close();
    if (tmpDir) fs.rmSync(tmpDir, { recursive: true, force: true });
  });

  test('the page asks once at start-up for this system and shows the offer with its fallbacks', async () => {
    const check = await service.waitForRequest('POST', UPDATE_CHECK_PATH);
    await host.waitForFunction(`!document.querySelector(${json(SELECTORS.updateModal)}).hidden`);
    const version = await host.callOperation('GetAppVersion');
    assert.equal(check.headers['content-type'], 'application/json');
    assert.deepEqual(Object.keys(check.json), ['deviceId', 'productCode', 'currentVersion', 'lastSeenPublishedAt', 'platform', 'arch', 'channel']);
    assert.match(check.json.deviceId, /^device-[0-9a-f]{32}$/);
    assert.deepEqual(check.json, {
      deviceId: check.json.deviceId,
      productCode: 'kv',
      currentVersion: version.value,
      lastSeenPublishedAt: '',
      platform: 'linux',
      arch: linuxArch(),
      channel: 'stable',
    });
    const stored = JSON.parse(fs.readFileSync(path.join(host.homeDir, '.config', 'xh_kova', 'client_state.json'), 'utf8'));
    assert.equal(stored.deviceId, check.json.deviceId);

    assert.deepEqual(await readDialog(host), {
      shown: true,
      title: '发现新版本',
      version: '99.01.010000',
      message: '发现新版本，建议立即更新',
      changelog: '修复打印偏移\n新增四张排版',
      laterShown: true,
      laterDisabled: false,
      nowDisabled: false,
      progressShown: false,
      progress: '0% · 正在准备更新',
      bar: '',
      updating: false,
    });
    await host.screenshot('update-offer.png');
  });

  test('the page cannot name a package of its own: the bridge call is refused and nothing is fetched', async () => {
    const evil = Buffer.from('#!/bin/sh\necho chosen by the page\n');
    service.on('GET', '/chosen/xh-invoice-printer', (_req, res) => sendBytes(res, evil));
    const chosen = await host.callOperation('StartAppUpdate', [`${service.url}/chosen/xh-invoice-printer`, sha256(evil)]);
    assert.deepEqual(chosen, { ok: false, error: '启动更新不接受参数，只会安装检查更新时服务提供的版本' });
    assert.deepEqual(service.requestsTo('GET', '/chosen/xh-invoice-printer'), []);
    assert.equal((await readDialog(host)).updating, false);
  });

  test('the download locks the page, and its failure shows the message at the reached percentage and unlocks it', async () => {
    await host.click(SELECTORS.updateNowButton);
    // 40,000 of 100,000 bytes: 5 + 40000 * 85 / 100000 = 39.
    assert.equal(await waitForProgress(host, /正在下载 39 KB/), '39% · 正在下载 39 KB / 98 KB');
    const download = service.requestsTo('GET', `/dl/${PROGRAM_NAME}`);
    assert.equal(download.length, 1);
    assert.match((await readDialog(host)).bar, /^39%$/);
    assert.deepEqual(
      await host.evaluate(`(() => {
        const { elements } = window.xhPage;
        elements.dropdownWishButton.click();
        return { updating: window.xhPage.state.updater.updating, wishOpened: !elements.wishModal.hidden,
          nowDisabled: elements.updateNowButton.disabled, laterDisabled: elements.updateLaterButton.disabled };
      })()`),
      { updating: true, wishOpened: false, nowDisabled: true, laterDisabled: true },
    );
    assert.equal(updateWorkDirs(tmpDir).length, 1);

    breakDownload();
    const failed = await waitForProgress(host, /下载失败/);
    assert.match(failed, /^39% · 下载失败: 下载中断: \S/);
    assert.ok(failed.length <= '39% · '.length + 61, failed);
    const dialog = await readDialog(host);
    assert.deepEqual(
      { updating: dialog.updating, nowDisabled: dialog.nowDisabled, laterDisabled: dialog.laterDisabled, laterShown: dialog.laterShown, bar: dialog.bar },
      { updating: false, nowDisabled: false, laterDisabled: false, laterShown: true, bar: '39%' },
    );
    assert.deepEqual(updateWorkDirs(tmpDir), []);
    assert.match(host.output(), /更新失败: 下载失败: 下载中断: /);
    await host.screenshot('update-failed.png');

    // Unlocked: "稍后再说" closes the dialog and the page behind it answers again.
    await host.click(SELECTORS.updateLaterButton);
    await host.waitForFunction(`document.querySelector(${json(SELECTORS.updateModal)}).hidden`);
    await host.click(SELECTORS.wishEntryButton);
    await host.waitForFunction(`!document.querySelector(${json(SELECTORS.wishModal)}).hidden`);
    await pressKey(host, 'Escape', 'Escape', 27);
    await host.waitForFunction(`document.querySelector(${json(SELECTORS.wishModal)}).hidden`);
    assert.equal(service.requestsTo('POST', UPDATE_CHECK_PATH).length, 1);
  });
});

describe('a forced update installed on Linux', { skip: serviceTestsSkipReason() }, () => {
  // The stand-in new version: it only leaves a marker in its working directory.
  const NEW_VERSION = Buffer.from('#!/bin/sh\nprintf "started in %s\\n" "$(pwd)" > update-marker.txt\n');
  const PACKAGE_PATH = `/releases/99.02/${PROGRAM_NAME}`;
  let service;
  let host;
  let tmpDir;
  let appDir;
  let installed;
  let originalDigest;

  before(async () => {
    service = await FakeService.start();
    tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-update-tmp-'));
    // The update replaces the running executable, so the program runs from a copy.
    appDir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-installed-')));
    installed = path.join(appDir, PROGRAM_NAME);
    fs.copyFileSync(serviceHostExecutable(), installed);
    fs.chmodSync(installed, 0o755);
    originalDigest = sha256(fs.readFileSync(installed));

    service.answerJson('POST', UPDATE_CHECK_PATH, 200, {
      hasUpdate: true,
      latestVersion: '99.02.010000',
      forceUpdate: true,
      changelog: '',
      downloadUrl: `${service.url}${PACKAGE_PATH}`,
      // Upper case and white space around it still match.
      sha256: ` ${sha256(NEW_VERSION).toUpperCase()} `,
      publishedAt: '',
      message: '此版本修复了重要问题',
    });
    service.on('GET', PACKAGE_PATH, (_req, res) => sendBytes(res, NEW_VERSION));
    process.env.XH_HOST_EXE = installed;
    host = await HostSession.start({ name: 'update-install', env: serviceHostEnv(tmpDir) });
  });

  after(async () => {
    await host?.close();
    await service?.close();
    for (const dir of [tmpDir, appDir]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('the forced offer has no way out: no "稍后再说", Escape and the overlay do nothing', async () => {
    await host.waitForFunction(`!document.querySelector(${json(SELECTORS.updateModal)}).hidden`);
    const dialog = await readDialog(host);
    assert.deepEqual(
      { title: dialog.title, version: dialog.version, message: dialog.message, changelog: dialog.changelog, laterShown: dialog.laterShown },
      { title: '发现新版本（必须更新）', version: '99.02.010000', message: '此版本修复了重要问题', changelog: '暂无更新说明', laterShown: false },
    );
    await pressKey(host, 'Escape', 'Escape', 27);
    await clickAt(host, 8, 200);
    // The wish entry lies under the overlay: a click there reaches the overlay only.
    await host.click(SELECTORS.wishEntryButton);
    // The click is handled before the input call returns; one drawn frame shows its outcome.
    await host.evaluate('new Promise((resolve) => requestAnimationFrame(() => resolve(true)))');
    assert.deepEqual(
      await host.evaluate(`[!document.querySelector(${json(SELECTORS.updateModal)}).hidden, document.querySelector(${json(SELECTORS.wishModal)}).hidden]`),
      [true, true],
    );
  });

  test('"立即更新" downloads, verifies and installs the new version, starts it and ends with status 0', async () => {
    await host.click(SELECTORS.updateNowButton);
    assert.equal(await host.waitForExit({ timeout: 30000 }), 0);

    const marker = path.join(appDir, 'update-marker.txt');
    const deadline = Date.now() + 10000;
    while (!fs.existsSync(marker) && Date.now() < deadline) await sleep(100);
    assert.equal(fs.readFileSync(marker, 'utf8'), `started in ${appDir}\n`);

    assert.deepEqual(fs.readFileSync(installed), NEW_VERSION);
    assert.ok(fs.statSync(installed).mode & 0o100, 'the new version is executable');
    assert.equal(sha256(fs.readFileSync(`${installed}.bak`)), originalDigest);
    assert.deepEqual(updateWorkDirs(tmpDir), []);
    assert.equal(service.requestsTo('GET', PACKAGE_PATH).length, 1);
    assert.match(host.output(), /开始更新: http:\/\/127\.0\.0\.1:\d+\/releases\/99\.02\/xh-invoice-printer/);
    // The old program stopped taking over later starts before it started the new version.
    assert.match(host.output(), /新版本即将启动: 之后的启动不再交给本窗口/);
  });
});
