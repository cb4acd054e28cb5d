// Invoice files for the queue tests, written by the C++ generator built with the tests
// (tests/tools/make_invoice_fixtures), which draws real QR symbols into PDFs and images.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { repoRoot } from './host_session.mjs';

export function fixtureTool() {
  const buildDir = path.resolve(repoRoot, process.env.BUILD_DIR || 'build');
  const tool = path.join(buildDir, 'tests', 'make_invoice_fixtures');
  if (!fs.existsSync(tool)) throw new Error(`fixture generator not built: ${tool}`);
  return tool;
}

/** Writes the manifest's files into `folder` (created when missing). */
export function makeInvoiceFiles(folder, files) {
  fs.mkdirSync(folder, { recursive: true });
  const manifest = path.join(folder, '..', `${path.basename(folder)}.manifest.json`);
  fs.writeFileSync(manifest, JSON.stringify({ files }));
  const result = spawnSync(fixtureTool(), [manifest, folder], { encoding: 'utf8' });
  fs.rmSync(manifest, { force: true });
  if (result.status !== 0) throw new Error(`make_invoice_fixtures failed: ${result.stderr}`);
}

/** QR text of an invoice: type, code, number, amount, date (YYYYMMDD), check code. */
export function qrText({ type, code = '', number, amount, date, check = '' }) {
  return `01,${type},${code},${number},${amount},${date},${check}`;
}
