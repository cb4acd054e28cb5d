// The installed Debian package: what it put where and what it depends on, the
// command-line companion on PATH, and the installed program starting with an
// invoice to open. scripts/run-tests.sh builds and installs the package (as
// root) and runs this with XH_HOST_EXE naming the installed program.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession } from '../e2e/lib/host_session.mjs';
import { InvoicePage } from '../e2e/lib/invoice_page.mjs';
import { makeInvoiceFiles, qrText } from '../e2e/lib/queue_fixtures.mjs';

const PACKAGE = 'xh-invoice-printer';
const DESKTOP_ENTRY = '/usr/share/applications/xh-invoice-printer.desktop';
const NUMBER = '25442000000000000321';

let workDir;
let invoice;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

before(() => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-package-'));
  makeInvoiceFiles(workDir, [
    { name: '安装检查.pdf', kind: 'pdf', qr: qrText({ type: '10', code: '044001900111', number: NUMBER, amount: '88.00', date: '20250610' }) },
  ]);
  invoice = path.join(workDir, '安装检查.pdf');
});

after(() => {
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('the package holds the two programs, the desktop entry, the OFD type and the icons, and depends on what they link', () => {
  const files = run('dpkg', ['-L', PACKAGE]).split('\n');
  const expected = [
    '/usr/bin/xh-invoice-printer',
    '/usr/bin/xh-invoice-cli',
    DESKTOP_ENTRY,
    '/usr/share/mime/packages/xh-invoice-printer.xml',
    ...[16, 24, 32, 48, 64, 256].map((size) => `/usr/share/icons/hicolor/${size}x${size}/apps/xh-invoice-printer.png`),
  ];
  for (const file of expected) assert.ok(files.includes(file), `${file} is in the package`);

  const depends = run('dpkg-query', ['-W', '-f=${Depends}', PACKAGE]);
  for (const library of [/\blibc6\b/, /\blibqt6webenginecore6\b/, /\blibqt6webenginecore6-bin\b/, /\blibqpdf\d+\b/, /\blibzxing\d+\b/]) {
    assert.match(depends, library);
  }
  // Ghostscript's CJK fallback: without it CUPS prints non-embedded Chinese fonts as garbage.
  assert.match(depends, /\bfonts-droid-fallback\b/);

  run('desktop-file-validate', [DESKTOP_ENTRY]);
  const entry = fs.readFileSync(DESKTOP_ENTRY, 'utf8');
  assert.match(entry, /^Name=岫禾发票打印助手$/m);
  assert.match(entry, /^Exec=xh-invoice-printer %F$/m);
  assert.match(entry, /^Categories=Office;$/m);
  assert.deepEqual(entry.match(/^MimeType=(.*)$/m)[1].split(';').filter(Boolean).sort(), ['application/ofd', 'application/pdf', 'application/zip', 'image/jpeg', 'image/png']);

  // The system's triggers took the new type and the entry in.
  assert.match(fs.readFileSync('/usr/share/mime/globs2', 'utf8'), /^\d+:application\/ofd:\*\.ofd$/m);
  const associations = fs.readFileSync('/usr/share/applications/mimeinfo.cache', 'utf8');
  for (const type of ['application/ofd', 'application/pdf']) {
    assert.match(associations, new RegExp(`^${type}=.*\\bxh-invoice-printer\\.desktop;`, 'm'));
  }
});

test('the companion on PATH recognises a generated invoice', () => {
  const output = run('xh-invoice-cli', ['recognize', invoice], { env: { ...process.env, PATH: '/usr/bin:/bin' } });
  const [line] = output.trim().split('\n').map((text) => JSON.parse(text));
  assert.equal(line.name, '安装检查.pdf');
  assert.equal(line.invoiceNumber, NUMBER);
  assert.equal(line.error, undefined);
});

test('the installed program starts and opens the invoice it is given', async () => {
  assert.equal(process.env.XH_HOST_EXE, '/usr/bin/xh-invoice-printer');
  const host = await HostSession.start({ name: 'installed-package', args: [invoice] });
  try {
    const page = new InvoicePage(host);
    await host.waitForFunction('!!window.xhPage', { timeout: 30000 });
    await page.waitRows(1);
    await host.waitForFunction(`xhPage.state.queueItems[0]?.invoiceNumber === ${JSON.stringify(NUMBER)}`, { timeout: 30000 });
  } finally {
    await host.close();
  }
});
