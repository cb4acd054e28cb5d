// The feature wish dialog in the real program against a fake vendor service:
// what the user types reaches the service trimmed, in the documented body,
// and the service's refusal and the backend's own length check come back as
// notices with the input kept.
//
// Needs a build whose service address is the fake service's loopback port
// (scripts/run-tests.sh makes one and names it in XH_SERVICE_HOST_EXE).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  FakeService,
  UPDATE_CHECK_PATH,
  WISH_PATH,
  sendJson,
  serviceHostEnv,
  serviceHostExecutable,
  serviceTestsSkipReason,
} from './lib/fake_service.mjs';
import { HostSession } from './lib/host_session.mjs';
import { SELECTORS } from './lib/invoice_page.mjs';

const json = (value) => JSON.stringify(value);


describe('the feature wish dialog', { skip: serviceTestsSkipReason() }, () => {
  let service;
  let host;
  let tmpDir;
  // What the fake service answers to the next wish: [status, body].
  let wishAnswer = [200, {}];

  before(async () => {
    service = await FakeService.start();
    service.answerJson('POST', UPDATE_CHECK_PATH, 200, { hasUpdate: false });
    service.on('POST', WISH_PATH, (_req, res) => sendJson(res, ...wishAnswer));
    tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-wish-tmp-'));
    process.env.XH_HOST_EXE = serviceHostExecutable();
    host = await HostSession.start({ name: 'wish', env: serviceHostEnv(tmpDir) });
    await service.waitForRequest('POST', UPDATE_CHECK_PATH);
  });

  after(async () => {
    await host?.close();
    await service?.close();
    if (tmpDir) fs.rmSync(tmpDir, { recursive: true, force: true });
  });

  async function typeInto(selector, text) {
    await host.click(selector);
    await host.cdp.send('Input.insertText', { text });
  }

  function dialogState() {
    return host.evaluate(`(() => {
      return { open: !document.querySelector(${json(SELECTORS.wishModal)}).hidden, feature: document.querySelector(${json(SELECTORS.wishFeatureInput)}).value,
        phone: document.querySelector(${json(SELECTORS.wishPhoneInput)}).value, submitDisabled: document.querySelector(${json(SELECTORS.wishSubmitButton)}).disabled };
    })()`);
  }

  /** Closes whatever dialog the last test left and opens an empty one through its entry. */
  async function openFreshDialog() {
    await host.evaluate('window.xhPage.services.wish.closeWishModal(), true');
    await host.click(SELECTORS.wishEntryButton);
    await host.waitForFunction(`!document.querySelector(${json(SELECTORS.wishModal)}).hidden`);
  }

  async function waitForNotice(text) {
    await host.waitForFunction(
      `Array.from(document.querySelectorAll(${json(SELECTORS.anyNotice)})).some((n) => n.textContent === ${JSON.stringify(text)})`,
    );
  }

  test('a wish typed into the dialog reaches the service trimmed, with the device id, and the dialog closes', async () => {
    wishAnswer = [200, {}];
    assert.equal(await host.evaluate(`document.querySelector(${json(SELECTORS.updateModal)}).hidden`), true);
    await openFreshDialog();
    await typeInto(SELECTORS.wishFeatureInput, '  希望支持全电发票批量查验  ');
    // The field takes 11 characters, spaces included.
    await typeInto(SELECTORS.wishPhoneInput, ' 138001380 ');
    await host.screenshot('wish-dialog.png');
    await host.click(SELECTORS.wishSubmitButton);

    const request = await service.waitForRequest('POST', WISH_PATH);
    await waitForNotice('感谢你的反馈，功能心愿已提交！');
    assert.equal(request.headers['content-type'], 'application/json');
    const stored = JSON.parse(fs.readFileSync(path.join(host.homeDir, '.config', 'xh_kova', 'client_state.json'), 'utf8'));
    assert.match(stored.deviceId, /^device-[0-9a-f]{32}$/);
    // Compact JSON, keys in this order.
    assert.equal(
      request.text,
      `{"deviceId":"${stored.deviceId}","productCode":"kv","feature":"希望支持全电发票批量查验","phone":"138001380"}`,
    );
    assert.deepEqual(await dialogState(), { open: false, feature: '', phone: '', submitDisabled: false });
    await host.screenshot('wish-submitted.png');
  });

  test('the service refusing the wish shows its message and keeps the input; an empty phone is left out', async () => {
    wishAnswer = [429, { msg: '  今日提交次数已达上限  ' }];
    const before = service.requestsTo('POST', WISH_PATH).length;
    await openFreshDialog();
    await typeInto(SELECTORS.wishFeatureInput, '希望可以导出发票明细到表格');
    await host.click(SELECTORS.wishSubmitButton);
    await waitForNotice('提交失败：今日提交次数已达上限');
    const sent = service.requestsTo('POST', WISH_PATH);
    assert.equal(sent.length, before + 1);
    assert.deepEqual(Object.keys(sent.at(-1).json), ['deviceId', 'productCode', 'feature']);
    assert.deepEqual(await dialogState(), { open: true, feature: '希望可以导出发票明细到表格', phone: '', submitDisabled: false });
  });

  test('five emoji pass the page but not the backend, and nothing reaches the service', async () => {
    wishAnswer = [200, {}];
    const before = service.requestsTo('POST', WISH_PATH).length;
    await openFreshDialog();
    assert.deepEqual(await dialogState(), { open: true, feature: '', phone: '', submitDisabled: false });
    await typeInto(SELECTORS.wishFeatureInput, '😀🎉🚀🌟🧾');
    await host.click(SELECTORS.wishSubmitButton);
    await waitForNotice('提交失败：期望功能至少需要10个字');
    assert.equal(await host.evaluate(`document.querySelector(${json(SELECTORS.wishErrorText)}).hidden`), true);
    // The notice is the backend's answer: it refused before contacting the service.
    assert.equal(service.requestsTo('POST', WISH_PATH).length, before);
    assert.equal((await dialogState()).open, true);

    // A click on the dimmed overlay, outside the box, closes the dialog.
    await host.cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: 10, y: 300, button: 'left', clickCount: 1 });
    await host.cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: 10, y: 300, button: 'left', clickCount: 1 });
    await host.waitForFunction(`document.querySelector(${json(SELECTORS.wishModal)}).hidden`);
  });
});
