// A large batch through the real program's queue: N generated invoice PDFs (a seal image, a QR
// image and an incompressible filler image, about 50 KB each) are loaded by the backend and
// recognised by the page, as a drop does. Prints, for each run, the time until every item is
// recognised and the summary is final, the time until the preview is laid out, every main-thread
// task over 50 ms from the drop until the preview is drawn, the program's CPU time (in all and per
// invoice) and the page's JS heap before the load and after it (after a garbage collection);
// then each stage alone. Asserts nothing.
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

// The processes of one process group (the program, its workers and its web engine), each with
// the fields of its /proc stat after the command name and its command line.
function groupProcesses(groupId) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== groupId) continue;
      found.push({ pid, fields, command: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8') });
    } catch {
      // The process ended meanwhile.
    }
  }
  return found;
}

// CPU seconds used so far by the program and its web engine processes, by kind of process. The
// machine is shared, so wall time depends on what else runs; CPU time much less so.
function cpuByProcess(groupId) {
  const byKind = {};
  for (const { fields, command } of groupProcesses(groupId)) {
    const kind = command.includes('--xh-worker') ? 'file readers' : /--type=([a-z-]+)/.exec(command)?.[1] ?? 'program (backend and window)';
    byKind[kind] = (byKind[kind] ?? 0) + (Number(fields[11]) + Number(fields[12])) / 100;
  }
  return byKind;
}

// Resident memory (MB) of the program and of the page's processes (the engine forks its renderers
// from its zygote, whose name they keep), the two that could hold a batch's bytes: the JS heap
// does not show the bytes of File objects, which live outside it.
function residentMb(groupId) {
  const byKind = { program: 0, page: 0 };
  for (const { pid, command } of groupProcesses(groupId)) {
    const kind = /--type=(renderer|zygote)/.test(command) ? 'page' : /--type=/.test(command) ? null : 'program';
    if (!kind || command.includes('--xh-worker')) continue;
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) byKind[kind] += Number(rss[1]) / 1024;
    } catch {
      // The process ended meanwhile.
    }
  }
  return byKind;
}

// The program's worker processes (its file readers), started with --xh-worker.
function readerCount(groupId) {
  return groupProcesses(groupId).filter(({ command }) => command.includes('--xh-worker')).length;
}

function cpuSince(before, groupId) {
  const now = cpuByProcess(groupId);
  const all = Object.entries(now).map(([kind, seconds]) => [kind, seconds - (before[kind] ?? 0)]);
  const total = all.reduce((sum, [, s]) => sum + Math.max(0, s), 0);
  const parts = all.filter(([, s]) => s >= 0.05);
  return { total, text: `${total.toFixed(2)} s (${parts.map(([kind, s]) => `${kind} ${s.toFixed(2)}`).join(', ')})` };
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
const pdfWorker = fs.readdirSync(assetsDir).find((name) => /^pdf\.worker.*\.m?js$/.test(name));

const host = await HostSession.start({ name: 'bench-queue' });
try {
  await host.waitForFunction('window.xhPage && window.xhBridge');
  // A user drops a batch a few seconds after the window opens, by when the program has started
  // its file readers and the page its PDF renderer; wait for both (3 s at least, the readers 5 s
  // at most) rather than time their start.
  const readersSince = Date.now();
  while ((readerCount(host.child.pid) < 4 || Date.now() - readersSince < 3000) && Date.now() - readersSince < 5000) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  console.log(`file readers running before the first drop: ${readerCount(host.child.pid)} (${Date.now() - readersSince} ms after the page was ready)`);
  console.log(`load average at start: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  const heapMb = async () => {
    await host.cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await host.cdp.send('Runtime.getHeapUsage');
    return usedSize / 1024 / 1024;
  };
  for (let run = 1; run <= runs; run += 1) {
    await host.evaluate(`(async () => {
      window.xhPage.services.files.clearFiles();
      await new Promise((resolve) => setTimeout(resolve, 300));
      return true;
    })()`);
    const heapBefore = await heapMb();
    const residentBefore = residentMb(host.child.pid);
    const cpuBefore = cpuByProcess(host.child.pid);
    const timing = await host.evaluate(`(async () => {
      const { services, state } = window.xhPage;
      const tasks = (window.__benchTasks = []);
      window.__benchObserver = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => ({ start: e.startTime, duration: e.duration }))));
      window.__benchObserver.observe({ type: 'longtask' });
      const t0 = performance.now();
      const records = await window.xhBridge.callOperation('LoadInvoiceFiles', [${JSON.stringify(folder)}]);
      const t1 = performance.now();
      await services.files.addLoadedRecords(records);
      const t2 = performance.now();
      // The preview is laid out after the batch's sort, on a later turn; wait for its sheets and
      // the frame that draws them.
      while (state.previewUnits.length < state.queueItems.length || document.querySelectorAll('#page-list .preview-sheet').length === 0) {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const t3 = performance.now();
      return { t0, t1, t2, t3 };
    })()`);
    const cpu = cpuSince(cpuBefore, host.child.pid);
    const result = await host.evaluate(`(async () => {
      const { state, elements } = window.xhPage;
      const { t0, t1, t2, t3 } = ${JSON.stringify(timing)};
      // Long tasks are reported a little late; anything the run left behind shows up here too.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      window.__benchObserver.disconnect();
      const tasks = window.__benchTasks;
      const ready = state.queueItems.filter((item) => item.recognitionStatus === 'ready').length;
      const final = elements.summaryProgress.hidden && elements.recognizedCount.textContent === String(ready);
      const longest = (list) => list.reduce((max, t) => Math.max(max, t.duration), 0);
      const previewTasks = tasks.filter((t) => t.start >= t2);
      return {
        load: t1 - t0, recognise: t2 - t1, total: t2 - t0, preview: t3 - t2, ready, final,
        sheets: state.previewPages.length,
        longest: longest(tasks), over50: tasks.length, over100: tasks.filter((t) => t.duration > 100).length,
        previewLongest: longest(previewTasks),
        top: tasks.slice().sort((a, b) => b.duration - a.duration).slice(0, 5).map((t) => [Math.round(t.start - t0), Math.round(t.duration)]),
      };
    })()`);
    const heapAfter = await heapMb();
    const residentAfter = residentMb(host.child.pid);
    console.log(`run ${run}: ready ${result.ready}/${count}, summary final ${result.final}; total ${ms(result.total)} `
      + `(LoadInvoiceFiles incl. transfer ${ms(result.load)}, items + recognition + pages + sort ${ms(result.recognise)}); `
      + `preview of ${result.sheets} sheets drawn ${ms(result.preview)} later`);
    console.log(`        CPU time ${cpu.text}, ${(cpu.total * 1000 / count).toFixed(2)} ms per invoice`);
    console.log(`        main-thread tasks over 50 ms, drop to drawn preview: ${result.over50} (${result.over100} over 100 ms), `
      + `longest ${ms(result.longest)} (preview's part: ${ms(result.previewLongest)}); top [start, duration]: ${JSON.stringify(result.top)}`);
    console.log(`        page JS heap: ${heapBefore.toFixed(1)} MB before the load, ${heapAfter.toFixed(1)} MB after it `
      + `(${(((heapAfter - heapBefore) * 1024 * 1024) / count / 1024).toFixed(1)} KB per invoice held); resident memory: `
      + `page process ${residentBefore.page.toFixed(0)} -> ${residentAfter.page.toFixed(0)} MB, `
      + `program ${residentBefore.program.toFixed(0)} -> ${residentAfter.program.toFixed(0)} MB (its file cache holds the batch)`);
  }

  // Where the time goes: each stage alone, over the files of the last run, with its wall and CPU time.
  await host.evaluate(`(async () => {
    const items = window.xhPage.state.queueItems.slice();
    window.__bench = {
      items,
      limited: async (list, worker, inFlight = 4) => {
        let next = 0;
        await Promise.all(Array.from({ length: inFlight }, async () => { while (next < list.length) await worker(list[next++]); }));
      },
      pdfjs: await import(new URL('./assets/${pdfChunk}', location.href).href).then((pdfjs) => {
        // The page loads pdf.js only when it reads a file itself, which this batch never needed.
        pdfjs.GlobalWorkerOptions.workerSrc ||= new URL('./assets/${pdfWorker}', location.href).href;
        return pdfjs;
      }),
      // An item's bytes as the page can reach them: held in the item, or fetched by id.
      bytesOf: async (item) => (item.file ? new Uint8Array(await item.file.arrayBuffer()) : window.xhBridge.readInvoiceFile(item.backendFileId)),
    };
    return true;
  })()`);
  const stage = async (label, body) => {
    const cpuBefore = cpuByProcess(host.child.pid);
    const wall = await host.evaluate(`(async () => { const t = performance.now(); ${body}; return performance.now() - t; })()`);
    console.log(`  ${label}: ${ms(wall)}, CPU ${cpuSince(cpuBefore, host.child.pid).text}`);
  };
  console.log('stages alone:');
  await stage(`LoadInvoiceFiles of the folder (backend reading, transfer, JSON parsing)`,
    `window.__bench.records = await window.xhBridge.callOperation('LoadInvoiceFiles', [${JSON.stringify(folder)}])`);
  await stage(`ParseInvoiceMetas in slices of 16, 2 in flight, as the page asks (backend QR decoding and page information)`, `
    const ids = window.__bench.items.map((item) => item.backendFileId);
    const slices = [];
    for (let i = 0; i < ids.length; i += 16) slices.push(ids.slice(i, i + 16));
    await window.__bench.limited(slices, (slice) => window.xhBridge.callOperation('ParseInvoiceMetas', slice), 2)`);
  await stage(`ParseInvoiceMeta x${count}, 4 in flight, one call per invoice (as before the slices)`,
    `await window.__bench.limited(window.__bench.items, (item) => window.xhBridge.callOperation('ParseInvoiceMeta', item.backendFileId))`);
  await stage(`every file's bytes once more on the page, 4 in flight (not on the intake path any more)`,
    `await window.__bench.limited(window.__bench.items, (item) => window.__bench.bytesOf(item))`);
  await stage(`pdf.js page count and size x${count}, 4 in flight, one worker (not on the intake path any more)`, `
    const { pdfjs, items, limited, bytesOf } = window.__bench;
    const worker = new pdfjs.PDFWorker();
    await limited(items, async (item) => {
      const doc = await pdfjs.getDocument({ data: await bytesOf(item), worker }).promise;
      await doc.getPage(1).then((page) => page.getViewport({ scale: 1 }));
      await doc.destroy();
    });
    worker.destroy()`);
  await stage(`one full render of the ${count}-row table`,
    `window.xhPage.state.queueFilter = 'unrecognized'; window.xhPage.services.queue.renderQueue(); document.body.offsetHeight;
     window.xhPage.state.queueFilter = 'all'; const t0 = performance.now(); window.xhPage.services.queue.renderQueue(); document.body.offsetHeight`);
  await stage(`one preview rebuild of the ${count} invoices`,
    `window.xhPage.services.preview.rebuildPreview(); document.body.offsetHeight`);
  const recordBytes = await host.evaluate('JSON.stringify(window.__bench.records).length');
  console.log(`  (the load's records as JSON: ${(recordBytes / 1024).toFixed(0)} KB)`);
} finally {
  await host.close();
  fs.rmSync(workDir, { recursive: true, force: true });
}
