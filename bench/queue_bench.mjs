// A large batch through the real program's queue: N generated invoice PDFs (a seal image, a QR
// image and an incompressible filler image, about 50 KB each) are loaded by the backend and
// recognised by the page, as a drop does. Prints the time until every item is recognised and the
// summary is final, the longest main-thread tasks meanwhile, and where the time goes. Asserts
// nothing.
//
//   BUILD_DIR=build node bench/queue_bench.mjs [invoices=300] [runs=3]
//
// Needs the built program and fixture generator (cmake --build <dir>) and Xvfb.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { HostSession, repoRoot } from '../tests/e2e/lib/host_session.mjs';
import { makeInvoiceFiles, qrText } from '../tests/e2e/lib/queue_fixtures.mjs';

const count = Number(process.argv[2] ?? 300);
const runs = Number(process.argv[3] ?? 3);
const ms = (value) => `${Math.round(value)} ms`;

// CPU seconds used so far by the program and its web engine processes (one process group), by
// kind of process. The machine is shared, so wall time depends on what else runs; CPU time much
// less so.
function cpuByProcess(groupId) {
  const byKind = {};
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== groupId) continue;
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const kind = /--type=([a-z-]+)/.exec(command)?.[1] ?? 'program (backend and window)';
      byKind[kind] = (byKind[kind] ?? 0) + (Number(fields[11]) + Number(fields[12])) / 100;
    } catch {
      // The process ended meanwhile.
    }
  }
  return byKind;
}

function cpuSince(before, groupId) {
  const now = cpuByProcess(groupId);
  const parts = Object.entries(now).map(([kind, seconds]) => [kind, seconds - (before[kind] ?? 0)]).filter(([, s]) => s >= 0.05);
  const total = parts.reduce((sum, [, s]) => sum + s, 0);
  return `${total.toFixed(1)} s (${parts.map(([kind, s]) => `${kind} ${s.toFixed(1)}`).join(', ')})`;
}


const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-bench-queue-'));
const folder = path.join(workDir, 'invoices');
makeInvoiceFiles(
  folder,
  Array.from({ length: count }, (_, i) => ({
    name: `invoice-${String(i).padStart(4, '0')}.pdf`,
    kind: 'pdf',
    seal: true,
    fillerBytes: 40000,
    qr: qrText({
      type: ['10', '01', '32', '31'][i % 4],
      number: String(25440000000000000000n + BigInt((i * 7919) % 100000)),
      amount: (100 + (i % 97) * 13.37).toFixed(2),
      date: `2025${String(1 + (i % 12)).padStart(2, '0')}${String(1 + (i % 28)).padStart(2, '0')}`,
    }),
  })),
);
const bytes = fs.readdirSync(folder).reduce((sum, name) => sum + fs.statSync(path.join(folder, name)).size, 0);
console.log(`${count} invoice PDFs, ${(bytes / 1024 / 1024).toFixed(1)} MB in all`);

const assetsDir = path.resolve(repoRoot, process.env.BUILD_DIR || 'build', 'src/host/page-dist/assets');
const pdfChunk = fs.readdirSync(assetsDir).find((name) => /^pdf-.*\.js$/.test(name));

const host = await HostSession.start({ name: 'bench-queue' });
try {
  await host.waitForFunction('window.xhPage && window.xhBridge');
  console.log(`load average at start: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  for (let run = 1; run <= runs; run += 1) {
    const cpuBefore = cpuByProcess(host.child.pid);
    const timing = await host.evaluate(`(async () => {
      const { services } = window.xhPage;
      services.files.clearFiles();
      await new Promise((resolve) => setTimeout(resolve, 300));
      const tasks = (window.__benchTasks = []);
      window.__benchObserver = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => ({ start: e.startTime, duration: e.duration }))));
      window.__benchObserver.observe({ type: 'longtask' });
      const t0 = performance.now();
      const records = await window.xhBridge.callOperation('LoadInvoiceFiles', [${JSON.stringify(folder)}]);
      const t1 = performance.now();
      await services.files.addLoadedRecords(records);
      const t2 = performance.now();
      return { t0, t1, t2 };
    })()`);
    const cpu = cpuSince(cpuBefore, host.child.pid);
    const result = await host.evaluate(`(async () => {
      const { state, elements } = window.xhPage;
      const { t0, t1, t2 } = ${JSON.stringify(timing)};
      // The preview rebuild that follows belongs to the preview; its tasks are reported apart.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      window.__benchObserver.disconnect();
      const tasks = window.__benchTasks;
      const ready = state.files.filter((item) => item.recognitionStatus === 'ready').length;
      const final = elements.summaryProgress.hidden && elements.recognizedCount.textContent === String(ready);
      const during = tasks.filter((t) => t.start < t2);
      const afterwards = tasks.filter((t) => t.start >= t2);
      const longest = (list) => list.reduce((max, t) => Math.max(max, t.duration), 0);
      return {
        load: t1 - t0, recognise: t2 - t1, total: t2 - t0, ready, final,
        longest: longest(during), over50: during.length, over100: during.filter((t) => t.duration > 100).length,
        top: during.sort((a, b) => b.duration - a.duration).slice(0, 5).map((t) => [Math.round(t.start - t0), Math.round(t.duration)]),
        previewLongest: longest(afterwards),
      };
    })()`);
    console.log(`run ${run}: ready ${result.ready}/${count}, summary final ${result.final}; total ${ms(result.total)} `
      + `(LoadInvoiceFiles incl. transfer ${ms(result.load)}, decoding + both passes + sort ${ms(result.recognise)}); `
      + `CPU time ${cpu}`);
    console.log(`        long tasks while recognising: ${result.over50} over 50 ms, ${result.over100} over 100 ms, longest ${ms(result.longest)}; `
      + `top [start, duration]: ${JSON.stringify(result.top)}; preview rebuild afterwards: longest ${ms(result.previewLongest)}`);
  }

  // Where the time goes: each stage alone, over the files of the last run, with its wall and CPU time.
  await host.evaluate(`(async () => {
    window.__bench = {
      items: window.xhPage.state.files.slice(),
      limited: async (list, worker) => {
        let next = 0;
        await Promise.all(Array.from({ length: 4 }, async () => { while (next < list.length) await worker(list[next++]); }));
      },
      pdfjs: await import(new URL('./assets/${pdfChunk}', location.href).href),
    };
    return true;
  })()`);
  const stage = async (label, body) => {
    const cpuBefore = cpuByProcess(host.child.pid);
    const wall = await host.evaluate(`(async () => { const t = performance.now(); ${body}; return performance.now() - t; })()`);
    console.log(`  ${label}: ${ms(wall)}, CPU ${cpuSince(cpuBefore, host.child.pid)}`);
  };
  console.log('stages alone:');
  await stage(`LoadInvoiceFiles of the folder (backend reading + base64, transfer, JSON parsing)`,
    `window.__bench.records = await window.xhBridge.callOperation('LoadInvoiceFiles', [${JSON.stringify(folder)}])`);
  await stage(`base64 decoding of every record on the page`, `
    for (const record of window.__bench.records) {
      const binary = atob(record.content);
      const out = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
    }`);
  await stage(`ParseInvoiceMeta x${count}, 4 in flight (backend QR decoding)`,
    `await window.__bench.limited(window.__bench.items, (item) => window.xhBridge.callOperation('ParseInvoiceMeta', item.backendFileId))`);
  await stage(`pdf.js page count and size x${count}, 4 in flight, one worker`, `
    const { pdfjs, items, limited } = window.__bench;
    const worker = new pdfjs.PDFWorker();
    await limited(items, async (item) => {
      const doc = await pdfjs.getDocument({ data: new Uint8Array(await item.file.arrayBuffer()), worker }).promise;
      await doc.getPage(1).then((page) => page.getViewport({ scale: 1 }));
      await doc.destroy();
    });
    worker.destroy()`);
  await stage(`one full render of the ${count}-row table`,
    `window.xhPage.state.queueFilter = 'unrecognized'; window.xhPage.services.queue.renderQueue(); document.body.offsetHeight;
     window.xhPage.state.queueFilter = 'all'; const t0 = performance.now(); window.xhPage.services.queue.renderQueue(); document.body.offsetHeight`);
} finally {
  await host.close();
  fs.rmSync(workDir, { recursive: true, force: true });
}
