// Preview of a large batch in the real program's web engine. First the sheets alone: how long
// `rebuildPreview` takes with 500 one-page invoices, including drawing the sheets and fitting
// every card, and how long until the next frame is on screen. Then real invoices: 500 generated
// PDFs dropped through the page's intake in "quad", the time from the queue being ready until the
// cards are on screen, until every page of the first view is drawn (a first picture from the
// backend counts) and until pdf.js has drawn them all, the main-thread tasks over
// 50 ms while scrolling through every sheet, and the JS heap and live canvases at the end. Run
// against a build without page drawing (an older one) it prints the cards' figures alone, so the
// two can be set side by side. The load average is printed with the figures: on a shared machine
// they move with it. Prints figures; asserts nothing.
//
//   BUILD_DIR=build node bench/preview_bench.mjs [invoices=500] [runs=15]
//
// Needs the built program (the same one the end-to-end tests start) and Xvfb.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { HostSession } from '../tests/e2e/lib/host_session.mjs';
import { makeInvoicePdf } from '../tests/e2e/lib/invoice_pdf.mjs';

const count = Number(process.argv[2] ?? 500);
const runs = Number(process.argv[3] ?? 15);

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${pick(0.5).toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, p90 ${pick(0.9).toFixed(1)} ms`;
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-bench-preview-'));
const host = await HostSession.start({ name: 'bench-preview' });
try {
  // Queue items as the queue holds them after recognition, with a mix of page shapes.
  await host.evaluate(`(() => {
    const shapes = [[680, 396], [595, 842], [600, 400], [0, 0]];
    const items = Array.from({ length: ${count} }, (_, i) => {
      const [width, height] = shapes[i % shapes.length];
      const name = 'bench-' + i + '.pdf';
      return {
        localFileId: 'bench-' + i, backendFileId: 'id-' + i, name, file: null, kind: 'pdf',
        previewStatus: 'ready', pages: [{ fileName: name, pageNo: 1, width, height }],
        invoiceType: ['10', '01', '32', ''][i % 4], invoiceCode: '', invoiceDate: '2025-06-16',
        invoiceNumber: String(24440000000000000000n + BigInt(i)), invoiceAmount: 100 + i / 100,
        invoiceCheckCode: '', qrRawText: '', previewError: '', recognitionError: '', recognitionStatus: 'ready',
      };
    });
    xhPage.state.queueItems = items;
    xhPage.services.queue.renderQueue();
    // The preview lays out what the queue publishes.
    xhPage.services.queue.publishVisible();
    return true;
  })()`);

  for (const mode of ['quad', 'dual', 'single']) {
    const figures = await host.evaluate(`(async () => {
      const { state, services } = xhPage;
      const list = document.getElementById('page-list');
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      state.layoutMode = '${mode}';
      const rebuild = [];
      const frame = [];
      for (let i = 0; i < ${runs} + 2; i += 1) {
        const start = performance.now();
        services.preview.rebuildPreview();
        list.offsetHeight; // the layout after fitting, which the next frame would otherwise pay for
        const built = performance.now();
        await nextFrame();
        const shown = performance.now();
        if (i >= 2) { // the first runs warm the engine up
          rebuild.push(built - start);
          frame.push(shown - start);
        }
      }
      return { rebuild, frame, sheets: state.previewPages.length, cards: list.querySelectorAll('.invoice-card').length };
    })()`);
    console.log(`${mode}: ${count} invoices, ${figures.sheets} sheets, ${figures.cards} cards`);
    console.log(`  rebuildPreview + render + fitting: ${stats(figures.rebuild)}`);
    console.log(`  until the next frame:              ${stats(figures.frame)}`);
  }

  // Zooming redraws the sheets without recomputing them.
  const zoom = await host.evaluate(`(async () => {
    const { state, services } = xhPage;
    state.layoutMode = 'quad';
    services.preview.rebuildPreview();
    const times = [];
    for (let i = 0; i < ${runs}; i += 1) {
      const start = performance.now();
      if (i % 2 === 0) services.preview.zoomOut(); else services.preview.zoomIn();
      document.getElementById('page-list').offsetHeight;
      times.push(performance.now() - start);
    }
    return times;
  })()`);
  console.log(`zoom step in quad: ${stats(zoom)}`);

  console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  await realInvoices();
} finally {
  await host.close();
  fs.rmSync(folder, { recursive: true, force: true });
}

async function realInvoices() {
  const shapes = [[680, 396], [595, 842], [600, 400], [900, 300]];
  const paths = Array.from({ length: count }, (_, i) => {
    const file = path.join(folder, `invoice-${String(i).padStart(4, '0')}.pdf`);
    const [width, height] = shapes[i % shapes.length];
    fs.writeFileSync(file, makeInvoicePdf({ pages: [{ width, height }], number: String(24440000000000000000n + BigInt(i)), date: { year: 2025, month: 1 + (i % 12), day: 1 + (i % 28) }, amount: `${100 + i}.00` }));
    return file;
  });
  const figures = await host.evaluate(`(async () => {
    const { state, services } = xhPage;
    services.files.clearFiles();
    state.layoutMode = 'quad';
    state.previewZoom = 1;
    const box = document.querySelector('.preview-box');
    box.scrollTop = 0;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const painting = typeof services.preview.paintStats === 'function';
    const longTasks = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) longTasks.push(e.duration); }).observe({ entryTypes: ['longtask'] });

    await services.files.handleDroppedPaths(${JSON.stringify(paths)});
    const ready = performance.now();
    const loadTasks = longTasks.splice(0).length;
    // Cards of every sheet on screen, then every page of the sheets in view drawn.
    let cardsAt = null;
    let drawnAt = null;
    let sharpAt = null;
    const inView = (el) => { const r = el.getBoundingClientRect(); const b = box.getBoundingClientRect(); return r.bottom > b.top && r.top < b.bottom; };
    while (performance.now() - ready < 20000) {
      await frame();
      const sheets = Array.from(document.querySelectorAll('#page-list .preview-sheet'));
      if (cardsAt === null && sheets.length === ${Math.ceil(count / 4)}) cardsAt = performance.now();
      if (painting && drawnAt === null) {
        const shown = sheets.filter(inView);
        if (shown.length > 0 && shown.every((s) => s.querySelectorAll('.sheet-page canvas').length === s.querySelectorAll('.invoice-card').length)) drawnAt = performance.now();
      }
      // First pictures from the backend count as drawn; pdf.js's own drawing replaces them.
      if (painting && drawnAt !== null && sharpAt === null) {
        const shown = sheets.filter(inView);
        if (shown.every((s) => s.querySelectorAll('.sheet-page canvas:not(.is-first-pass)').length === s.querySelectorAll('.invoice-card').length)) sharpAt = performance.now();
      }
      // The pages of the first view may come before the cards of the last sheets: all are waited for.
      if (cardsAt !== null && (sharpAt !== null || !painting)) break;
    }
    // Scrolling through every sheet, half a view every 50 ms, as a steady wheel does.
    longTasks.length = 0;
    const step = box.clientHeight / 2;
    const scrollStart = performance.now();
    while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
      box.scrollTop += step;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const scrollTime = performance.now() - scrollStart;
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const heap = performance.memory ? performance.memory.usedJSHeapSize : 0;
    return {
      painting,
      loadTasks,
      cards: cardsAt === null ? null : cardsAt - ready,
      drawn: drawnAt === null ? null : drawnAt - ready,
      sharp: sharpAt === null ? null : sharpAt - ready,
      scrollTime,
      longTasks: [...longTasks],
      heapMiB: heap / 1048576,
      canvases: document.querySelectorAll('#page-list canvas').length,
      stats: painting ? services.preview.paintStats() : null,
    };
  })()`);
  console.log(`real invoices, quad: ${count} generated PDFs dropped through the intake (load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')})`);
  console.log(`  cards of ${Math.ceil(count / 4)} sheets on screen after the queue is ready: ${figures.cards?.toFixed(1)} ms`);
  if (figures.painting) {
    console.log(`  first view's pages drawn after the queue is ready: ${figures.drawn === null ? 'not within 20 s' : `${figures.drawn.toFixed(1)} ms`}` + (figures.stats?.previews ? ` (${figures.stats.previews} first pictures from the backend)` : ''));
    console.log(`  ... all of them drawn by pdf.js: ${figures.sharp === null ? 'not within 20 s' : `${figures.sharp.toFixed(1)} ms`}`);
  }
  else console.log('  (this build draws cards only)');
  const over = figures.longTasks.filter((d) => d > 50);
  console.log(`  scrolling through every sheet (${(figures.scrollTime / 1000).toFixed(1)} s): ${over.length} main-thread tasks over 50 ms` + (over.length ? `, longest ${Math.max(...over).toFixed(0)} ms` : ''));
  console.log(`  at the end: JS heap ${figures.heapMiB.toFixed(1)} MiB, ${figures.canvases} live canvases` + (figures.stats ? `, ${figures.stats.renders} pages drawn on the way` : ''));
}
