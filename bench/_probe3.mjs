import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { HostSession } from '../tests/e2e/lib/host_session.mjs';
import { makeInvoiceFiles, qrText } from '../tests/e2e/lib/queue_fixtures.mjs';
const count = Number(process.argv[2] ?? 1000);
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-probe-'));
const folder = path.join(workDir, 'invoices');
makeInvoiceFiles(folder, Array.from({ length: count }, (_, i) => ({ name: `invoice-${String(i).padStart(4, '0')}.pdf`, kind: 'pdf', seal: false, fillerBytes: 100,
  qr: qrText({ type: ['10', '01'][i % 2], number: String(25440000000000000000n + BigInt(i % 700)), amount: '100.00', date: '20250101' }) })));
const host = await HostSession.start({ name: 'probe' });
try {
  await host.waitForFunction('window.xhPage && window.xhBridge');
  await host.evaluate(`(async () => {
    const { services } = window.xhPage;
    const records = await window.xhBridge.callOperation('LoadInvoiceFiles', [${JSON.stringify(folder)}]);
    await services.files.addLoadedRecords(records);
    await new Promise((r) => setTimeout(r, 1000));
    return true;
  })()`);
  await host.cdp.send('Profiler.enable');
  await host.cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await host.cdp.send('Profiler.start');
  const wall = await host.evaluate(`(() => { const t = performance.now(); for (let i = 0; i < 30; i++) { window.xhPage.state.files[i].invoiceAmount = 7 + i; window.xhPage.services.queue.renderQueue(); } return performance.now() - t; })()`);
  const { profile } = await host.cdp.send('Profiler.stop');
  const self = new Map();
  const dt = profile.timeDeltas; const samples = profile.samples;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const counts = new Map();
  for (const s of samples) counts.set(s, (counts.get(s) ?? 0) + 1);
  for (const [id, c] of counts) { const n = byId.get(id); const key = `${n.callFrame.functionName || "(anon)"}@${n.callFrame.columnNumber}`; self.set(key, (self.get(key) ?? 0) + c); }
  const total = samples.length;
  console.log('wall per render', (wall / 30).toFixed(1), 'ms; samples', total, 'load', os.loadavg()[0].toFixed(1));
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(String(v).padStart(5), (100 * v / total).toFixed(1).padStart(5) + '%', k);
} finally { await host.close(); fs.rmSync(workDir, { recursive: true, force: true }); }
