import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { HostSession } from '../tests/e2e/lib/host_session.mjs';
import { makeInvoiceFiles, qrText } from '../tests/e2e/lib/queue_fixtures.mjs';
const count = Number(process.argv[2] ?? 1000);
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-probe-'));
const folder = path.join(workDir, 'invoices');
makeInvoiceFiles(folder, Array.from({ length: count }, (_, i) => ({ name: `invoice-${String(i).padStart(4, '0')}.pdf`, kind: 'pdf', seal: true, fillerBytes: 40000,
  qr: qrText({ type: ['10', '01'][i % 2], number: String(25440000000000000000n + BigInt(i)), amount: '100.00', date: '20250101' }) })));
const host = await HostSession.start({ name: 'probe' });
try {
  await host.waitForFunction('window.xhPage && window.xhBridge');
  const r = await host.evaluate(`(async () => {
    const { services, state } = window.xhPage;
    const q = services.queue;
    const spans = [];
    const wrap = (obj, name) => { const f = obj[name]; obj[name] = function (...a) { const t = performance.now(); try { return f.apply(this, a); } finally { spans.push([name, Math.round(performance.now() - t)]); } }; };
    // services are frozen? try
    const tasks = [];
    new PerformanceObserver((l) => tasks.push(...l.getEntries().map((e) => [Math.round(e.startTime), Math.round(e.duration)]))).observe({ type: 'longtask' });
    const origSetTimeout = window.setTimeout;
    const t0 = performance.now();
    const records = await window.xhBridge.callOperation('LoadInvoiceFiles', [${JSON.stringify(folder)}]);
    await services.files.addLoadedRecords(records);
    await new Promise((r) => setTimeout(r, 1500));
    // time a render with nothing changed, and the summary alone
    const m = {};
    let t = performance.now(); q.renderQueue(); m.render = performance.now() - t;
    t = performance.now(); q.renderUploadState(); m.upload = performance.now() - t;
    return { tasks: tasks.map(([s, d]) => [Math.round(s - t0), d]), m };
  })()`);
  console.log(os.loadavg()[0].toFixed(1), JSON.stringify(r));
} finally { await host.close(); fs.rmSync(workDir, { recursive: true, force: true }); }
