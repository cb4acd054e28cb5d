// Preview of a large batch in the real program's web engine: how long `rebuildPreview` takes
// with 500 one-page invoices, including drawing the sheets and fitting every card, and how long
// until the next frame is on screen. Prints figures; asserts nothing.
//
//   BUILD_DIR=build node bench/preview_bench.mjs [invoices=500] [runs=15]
//
// Needs the built program (the same one the end-to-end tests start) and Xvfb.
import { HostSession } from '../tests/e2e/lib/host_session.mjs';

const count = Number(process.argv[2] ?? 500);
const runs = Number(process.argv[3] ?? 15);

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${pick(0.5).toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, p90 ${pick(0.9).toFixed(1)} ms`;
}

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
    xhPage.state.files = items;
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
} finally {
  await host.close();
}
