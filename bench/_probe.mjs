import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { HostSession } from '../tests/e2e/lib/host_session.mjs';
import { makeInvoiceFiles, qrText } from '../tests/e2e/lib/queue_fixtures.mjs';
const count = Number(process.argv[2] ?? 1000);
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-probe-'));
const folder = path.join(workDir, 'invoices');
makeInvoiceFiles(folder, Array.from({ length: count }, (_, i) => ({ name: `invoice-${String(i).padStart(4, '0')}.pdf`, kind: 'pdf', seal: false, fillerBytes: 100,
  qr: qrText({ type: ['10', '01'][i % 2], number: String(25440000000000000000n + BigInt(i)), amount: '100.00', date: '20250101' }) })));
const host = await HostSession.start({ name: 'probe' });
try {
  await host.waitForFunction('window.xhPage && window.xhBridge');
  const r = await host.evaluate(`(async () => {
    const { services, state } = window.xhPage;
    const records = await window.xhBridge.callOperation('LoadInvoiceFiles', [${JSON.stringify(folder)}]);
    await services.files.addLoadedRecords(records);
    await new Promise((r) => setTimeout(r, 500));
    const out = {};
    const cpu = () => performance.now();
    let t = cpu(); services.queue.renderQueue(); out.noChangeJs = cpu() - t; document.body.offsetHeight; out.noChangeLayout = cpu() - t;
    state.queueFilter = 'unrecognized'; services.queue.renderQueue(); document.body.offsetHeight;
    state.queueFilter = 'all';
    t = cpu(); services.queue.renderQueue(); out.fullJs = cpu() - t; document.body.offsetHeight; out.fullLayout = cpu() - t;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    out.fullFrame = cpu() - t;
    t = cpu(); state.files.reverse(); services.queue.renderQueue(); out.reverseJs = cpu() - t; document.body.offsetHeight; out.reverseLayout = cpu() - t;
    t = cpu(); for (let i = 0; i < 20; i++) state.files[i * 7].invoiceAmount = 5 + i; services.queue.renderQueue(); out.twentyJs = cpu() - t; document.body.offsetHeight; out.twentyLayout = cpu() - t;
    t = cpu(); services.queue.applySort(); out.sort = cpu() - t;
    t = cpu(); services.preview.rebuildPreview(); out.previewFirstSlice = cpu() - t;
    return out;
  })()`);
  console.log(os.loadavg()[0].toFixed(1), JSON.stringify(r, (k, v) => (typeof v === 'number' ? Math.round(v) : v)));
} finally { await host.close(); fs.rmSync(workDir, { recursive: true, force: true }); }
