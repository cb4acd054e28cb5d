// Digital signatures in the real program: a validly signed invoice, one changed after signing and
// an unsigned one dropped together; each row's 签名 badge and hover, the tampered row marked like a
// duplicate and listed under 签名未通过, the one notice of the drop, and a PDF whose QR code and
// text disagree marked 核对 with both values on hover.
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

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-signatures-'));
  batch = path.join(workDir, '签名批次');
  makeInvoiceFiles(batch, [
    { name: '01-签名有效.pdf', kind: 'pdf', signed: true, qr: qrText({ type: '32', number: '25442000000000000101', amount: '101.00', date: '20250301' }) },
    { name: '02-签名后被修改.pdf', kind: 'pdf', signed: true, tamper: true, qr: qrText({ type: '32', number: '25442000000000000102', amount: '102.00', date: '20250302' }) },
    { name: '03-无签名.pdf', kind: 'pdf', qr: qrText({ type: '32', number: '25442000000000000103', amount: '103.00', date: '20250303' }) },
    {
      // The printed number is not the code's: the row keeps the code's and asks for a check.
      name: '04-号码不符.pdf',
      kind: 'pdf',
      qr: qrText({ type: '32', number: '25442000000000000104', amount: '104.00', date: '20250304' }),
      lines: ['电子发票（普通发票）', '发票号码：25442000000000000140', '开票日期：2025年03月04日'],
    },
    { name: '05-图片.png', kind: 'png', qr: qrText({ type: '32', number: '25442000000000000105', amount: '105.00', date: '20250305' }) },
  ]);
  const home = path.join(workDir, 'home');
  fs.mkdirSync(home, { recursive: true });
  host = await HostSession.start({ name: 'signatures', env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
  page = new InvoicePage(host);
  await page.waitReady();
});

after(async () => {
  await host?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('a dropped batch shows each file\'s signature verdict and singles out the file changed after signing', async () => {
  await page.resetQueue();
  await page.dropPaths([batch]);

  assert.deepEqual(await page.getRows(), [
    ['1', '01-签名有效.pdf', '普票', '000101', '2025-03-01', '101.00元', '正常'],
    ['2', '02-签名后被修改.pdf', '普票', '000102', '2025-03-02', '102.00元', '正常'],
    ['3', '03-无签名.pdf', '普票', '000103', '2025-03-03', '103.00元', '正常'],
    ['4', '04-号码不符.pdf', '普票', '000104', '2025-03-04', '104.00元核对', '正常'],
    ['5', '05-图片.png', '普票', '000105', '2025-03-05', '105.00元', '正常'],
  ]);
  const badges = await page.getSignatureBadges();
  assert.deepEqual(badges.map(([name, label]) => [name, label]), [
    ['01-签名有效.pdf', '签名有效'],
    ['02-签名后被修改.pdf', '签名后被修改'],
    ['03-无签名.pdf', '无签名'],
    ['04-号码不符.pdf', '无签名'],
    ['05-图片.png', ''], // an image has no signature to check
  ]);
  // Valid means unchanged since signing, never a check with the tax office.
  assert.match(badges[0][2], /签名以来未被改动（未向税务机关核验证书）/);
  assert.match(badges[0][2], /签名者：/);
  assert.match(badges[1][2], /^签名后被修改\n/);

  assert.deepEqual(await page.getRowClassFlags('is-signature-failed'), [false, true, false, false, false]);
  assert.deepEqual(await page.getNotices('error'), ['1 张发票的电子签名校验未通过']);
  const mismatchTip = await page.evaluate(`document.querySelectorAll(${JSON.stringify(SELECTORS.rows)})[3].querySelector('.queue-amount-mark').dataset.tip`);
  assert.equal(mismatchTip, '发票号码：二维码 25442000000000000104，页面 25442000000000000140');
  // Totals take each record's amount, the code's.
  assert.equal(await page.getText(SELECTORS.recognizedAmount), '515.00元');
  await host.screenshot('signatures-queue.png');

  assert.equal(await page.isHidden(SELECTORS.tab('signature-failed')), false);
  await page.selectTab('signature-failed');
  assert.deepEqual(await page.getRowNames(), ['02-签名后被修改.pdf']);
  await page.selectTab('all');
});
