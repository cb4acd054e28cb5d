// The preview draws the real invoice pages where the composer puts them, in the real program:
// generated invoices of different shapes are dropped, each cell's canvas is measured on the
// screen and compared with the placement read out of the PDF the program composes (qpdf tool),
// the backend's first pictures are checked against the pages, and a long queue is scrolled to see
// that far sheets give their canvases back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession } from './lib/host_session.mjs';
import { InvoicePage } from './lib/invoice_page.mjs';
import { makeInvoicePdf } from './lib/invoice_pdf.mjs';

// Page shapes in points: portrait A4, a landscape invoice, one larger than any cell, one smaller.
const SHAPES = [
  { file: 'a-portrait.pdf', width: 595, height: 842 },
  { file: 'b-landscape.pdf', width: 680, height: 396 },
  { file: 'c-oversized.pdf', width: 1400, height: 2000 },
  { file: 'd-tiny.pdf', width: 200, height: 120 },
  { file: 'e-wide.pdf', width: 900, height: 300 },
];
const LONG_QUEUE = 30;

let host;
let page;
let workDir;
let shapePaths;
let longPaths;

function multiply(m, n) {
  return [
    m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2], m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

const apply = (m, x, y) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];

/**
 * Every placed form of every sheet of a composed PDF, read with the qpdf tool: the sheet size and,
 * per placement in drawing order, the matrix from the form's space to the sheet and its box.
 */
function composedPlacements(file) {
  const run = spawnSync('qpdf', ['--json=2', '--json-stream-data=inline', '--decode-level=generalized', file], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  assert.equal(run.status, 0, run.stderr);
  const { qpdf } = JSON.parse(run.stdout);
  const objects = qpdf[1];
  const object = (ref) => objects[`obj:${ref}`];
  const catalog = object(objects.trailer.value['/Root']).value;
  const kids = object(catalog['/Pages']).value['/Kids'];
  return kids.map((ref) => {
    const sheet = object(ref).value;
    const [, , width, height] = sheet['/MediaBox'];
    const content = Buffer.from(object(sheet['/Contents']).stream.data, 'base64').toString('latin1');
    const xobjects = sheet['/Resources']['/XObject'];
    const placements = [...content.matchAll(/q ([-\d. ]+) cm (\/\w+) Do Q/g)].map(([, numbers, name]) => {
      const form = object(xobjects[name]);
      const cm = numbers.trim().split(/\s+/).map(Number);
      const matrix = multiply(form.stream.dict['/Matrix'] ?? [1, 0, 0, 1, 0, 0], cm);
      return { matrix, bbox: form.stream.dict['/BBox'] };
    });
    return { width, height, placements };
  });
}

/** The sheet rectangle (lower-left origin) that a placed form's box covers. */
function drawnRect({ matrix, bbox }) {
  const corners = [[bbox[0], bbox[1]], [bbox[2], bbox[1]], [bbox[0], bbox[3]], [bbox[2], bbox[3]]].map(([x, y]) => apply(matrix, x, y));
  const xs = corners.map((c) => c[0]);
  const ys = corners.map((c) => c[1]);
  return { x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
}

/**
 * Each drawn page of the preview, measured in screen pixels from its paper's inner top left: the
 * canvas's rectangle, the paper's inner size, and the centre of the pink square that every
 * generated invoice carries near its lower right corner (or null when the canvas is blank).
 */
function measureDrawnPages() {
  return host.evaluate(`(() => Array.from(document.querySelectorAll('#page-list .preview-sheet'), (sheet) => {
    const paper = sheet.querySelector('.a4-paper');
    const p = paper.getBoundingClientRect();
    // On screen the whole page may be scaled to fit the window; measure in screen pixels.
    const fit = p.width / paper.offsetWidth;
    const originX = p.left + paper.clientLeft * fit;
    const originY = p.top + paper.clientTop * fit;
    return {
      paperWidth: paper.clientWidth * fit,
      paperHeight: paper.clientHeight * fit,
      pages: Array.from(sheet.querySelectorAll('.sheet-page'), (slot) => {
        const canvas = slot.querySelector('canvas');
        if (!canvas) return { unit: Number(slot.dataset.unit), canvas: null };
        const r = canvas.getBoundingClientRect();
        // Copied out first: the shown canvas holds a finished picture and has no drawing context.
        const copy = document.createElement('canvas');
        copy.width = canvas.width;
        copy.height = canvas.height;
        const reader = copy.getContext('2d', { willReadFrequently: true });
        reader.drawImage(canvas, 0, 0);
        const pixels = reader.getImageData(0, 0, canvas.width, canvas.height).data;
        let inked = 0;
        const pink = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
        const isPink = (i) => Math.abs(pixels[i] - 237) < 6 && Math.abs(pixels[i + 1] - 217) < 6 && Math.abs(pixels[i + 2] - 214) < 6;
        const row = canvas.width * 4;
        for (let i = 0; i < pixels.length; i += 4) {
          const [red, green, blue] = [pixels[i], pixels[i + 1], pixels[i + 2]];
          if (red < 250 || green < 250 || blue < 250) inked += 1;
          // Inside the square, not a stray blend of the dark red frame with white.
          if (isPink(i) && i + row + 4 < pixels.length && isPink(i + 4) && isPink(i + row)) {
            const x = (i / 4) % canvas.width;
            const y = Math.floor(i / 4 / canvas.width);
            pink.left = Math.min(pink.left, x); pink.right = Math.max(pink.right, x);
            pink.top = Math.min(pink.top, y); pink.bottom = Math.max(pink.bottom, y);
          }
        }
        const sx = r.width / canvas.width;
        const sy = r.height / canvas.height;
        return {
          unit: Number(slot.dataset.unit),
          canvas: { left: r.left - originX, top: r.top - originY, width: r.width, height: r.height },
          inked: inked / (canvas.width * canvas.height),
          pink: pink.right >= pink.left
            ? { x: r.left - originX + ((pink.left + pink.right + 1) / 2) * sx, y: r.top - originY + ((pink.top + pink.bottom + 1) / 2) * sy }
            : null,
        };
      }),
    };
  }))()`);
}

async function loadQueue(paths, unitCount) {
  await page.resetQueue();
  await page.dropPaths(paths);
  await host.waitForFunction(`!xhPage.state.isUploading && xhPage.state.previewUnits.length === ${unitCount}`, { timeout: 60000 });
}

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-preview-pages-'));
  const fakeBin = path.join(workDir, 'bin');
  fs.mkdirSync(fakeBin);
  // Saving opens the download folder; nothing is to be opened here.
  for (const name of ['xdg-open', 'dbus-send']) fs.writeFileSync(path.join(fakeBin, name), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const folder = path.join(workDir, 'invoices');
  fs.mkdirSync(folder);
  const write = (file, pages, n) => {
    const full = path.join(folder, file);
    fs.writeFileSync(full, makeInvoicePdf({ pages, number: String(24440000000000000000n + BigInt(n)), date: { year: 2025, month: 3, day: 1 + (n % 28) }, amount: `${100 + n}.00` }));
    return full;
  };
  shapePaths = SHAPES.map((s, i) => write(s.file, [{ width: s.width, height: s.height }], i));
  longPaths = Array.from({ length: LONG_QUEUE }, (_, i) => write(`long-${String(i).padStart(2, '0')}.pdf`, [{ width: 680, height: 396 }], 100 + i));

  host = await HostSession.start({ name: 'preview-pages', env: { PATH: `${fakeBin}:${process.env.PATH}` } });
  page = new InvoicePage(host);
  await page.waitReady();
});

after(async () => {
  await host?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('each drawn page covers the composed placement within a pixel, in every layout and zoom', async () => {
  await loadQueue(shapePaths, SHAPES.length);
  const cases = [['dual', 1], ['single', 1], ['quad', 1], ['dual', 0.7]];
  for (const [mode, zoom] of cases) {
    await page.chooseLayout(mode);
    await host.evaluate(`(() => { xhPage.state.previewZoom = ${zoom}; xhPage.services.preview.rebuildPreview(); return true; })()`);
    const visible = await page.getVisibleItems('(f) => [f.backendFileId, f.name]');
    const shapes = visible.map(([, name]) => SHAPES.find((s) => s.file === name));
    const saved = await host.callOperation('GeneratePdfFile', [{ fileIds: visible.map(([id]) => id), layoutMode: mode, showDivider: true, contentScale: zoom }]);
    assert.equal(saved.ok, true, saved.error);
    const sheets = composedPlacements(saved.value);
    const cells = sheets.flatMap((sheet, s) => sheet.placements.map((placement) => ({ sheet, s, placement })));
    assert.equal(cells.length, SHAPES.length, `${mode}: every invoice placed`);

    // The pane is tall enough for one sheet at a time: scroll each into view and measure it.
    const drawn = [];
    for (let s = 0; s < sheets.length; s += 1) {
      await host.evaluate(`(() => { document.querySelectorAll('#page-list .preview-sheet')[${s}].scrollIntoView(); return true; })()`);
      const onSheet = cells.filter((c) => c.s === s).length;
      await host.waitForFunction(
        `(() => { const sheet = document.querySelectorAll('#page-list .preview-sheet')[${s}];
          return xhPage.services.preview.paintStats().pending === 0 && sheet.querySelectorAll('.sheet-page canvas').length === ${onSheet}; })()`,
        { timeout: 30000 },
      );
      drawn.push((await measureDrawnPages())[s]);
    }

    cells.forEach(({ sheet, s, placement }, unit) => {
      const where = `${mode} at ${zoom * 100}%, ${shapes[unit].file}`;
      const measured = drawn[s].pages.find((p) => p.unit === unit);
      assert.ok(measured?.canvas, `${where}: drawn`);
      const kx = drawn[s].paperWidth / sheet.width;
      const ky = drawn[s].paperHeight / sheet.height;
      const rect = drawnRect(placement);
      // Below 100% the invoice shrinks about its box's centre, as the composer shrinks it; the
      // form's box (its clip) stays the unshrunk one.
      const expected = {
        left: (rect.x + (rect.width * (1 - zoom)) / 2) * kx,
        top: (sheet.height - rect.y - rect.height + (rect.height * (1 - zoom)) / 2) * ky,
        width: rect.width * zoom * kx,
        height: rect.height * zoom * ky,
      };
      for (const key of ['left', 'top', 'width', 'height']) {
        assert.ok(Math.abs(measured.canvas[key] - expected[key]) <= 1, `${where}: ${key} ${JSON.stringify(measured.canvas)} vs ${JSON.stringify(expected)} paper ${drawn[s].paperWidth}x${drawn[s].paperHeight} ${JSON.stringify(rect)}`);
      }
      assert.ok(measured.inked > 0.02, `${where}: not blank (${measured.inked})`);
      // The square near the page's lower right corner lands where the composer's matrix takes it,
      // which tells a page turned the wrong way from a right one.
      const { width } = shapes[unit];
      // The form's matrix carries the content scale, so this is where the shrunk square lands.
      const centre = apply(placement.matrix, width - 60, 50);
      assert.ok(measured.pink, `${where}: the corner square is drawn`);
      assert.ok(Math.abs(measured.pink.x - centre[0] * kx) <= 1.5 && Math.abs(measured.pink.y - (sheet.height - centre[1]) * ky) <= 1.5,
        `${where}: corner square at ${JSON.stringify(measured.pink)}, composed at ${centre[0] * kx}, ${(sheet.height - centre[1]) * ky}`);
    });
  }
  await host.evaluate(`(() => { xhPage.state.previewZoom = 1; xhPage.services.preview.renderPreview(); return true; })()`);
});

test("the backend's first picture of each page shows the page as it is drawn, at the size asked for", async () => {
  await loadQueue(shapePaths, SHAPES.length);
  const pictures = await host.evaluate(`(async () => {
    const items = xhPage.state.queueItems;
    const asked = items.map((f) => ({ id: f.backendFileId, page: 1, width: 240, height: Math.round((240 * f.pages[0].height) / f.pages[0].width) }));
    const answers = await xhBridge.callOperation('RenderPagePreviews', asked);
    return Promise.all(answers.map(async (answer, i) => {
      if (typeof answer.image !== 'string') return { name: items[i].name, error: answer.error };
      const bytes = Uint8Array.from(atob(answer.image), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(bitmap, 0, 0);
      const pixels = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
      // The pink corner square, with room for the JPEG's colours; inside it, not a blend of the
      // dark red frame with white.
      const pink = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
      const isPink = (i) => Math.abs(pixels[i] - 237) < 10 && Math.abs(pixels[i + 1] - 217) < 10 && Math.abs(pixels[i + 2] - 214) < 10;
      const row = bitmap.width * 4;
      let inked = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i] < 245 || pixels[i + 1] < 245 || pixels[i + 2] < 245) inked += 1;
        if (isPink(i) && i + row + 4 < pixels.length && isPink(i + 4) && isPink(i + row)) {
          const x = (i / 4) % bitmap.width;
          const y = Math.floor(i / 4 / bitmap.width);
          pink.left = Math.min(pink.left, x); pink.right = Math.max(pink.right, x);
          pink.top = Math.min(pink.top, y); pink.bottom = Math.max(pink.bottom, y);
        }
      }
      return {
        name: items[i].name,
        asked: asked[i],
        size: [bitmap.width, bitmap.height],
        inked: inked / (bitmap.width * bitmap.height),
        pink: pink.right >= pink.left ? [(pink.left + pink.right + 1) / 2, (pink.top + pink.bottom + 1) / 2] : null,
      };
    }));
  })()`);
  assert.equal(pictures.length, SHAPES.length);
  for (const picture of pictures) {
    const shape = SHAPES.find((s) => s.file === picture.name);
    assert.ok(!picture.error, `${picture.name}: ${picture.error}`);
    assert.deepEqual(picture.size, [picture.asked.width, picture.asked.height], picture.name);
    assert.ok(picture.inked > 0.02, `${picture.name}: not blank (${picture.inked})`);
    // The square's centre is 60 points from the right and 50 from the bottom of the page.
    const [w, h] = picture.size;
    const expected = [((shape.width - 60) / shape.width) * w, ((shape.height - 50) / shape.height) * h];
    assert.ok(picture.pink, `${picture.name}: the corner square is drawn`);
    assert.ok(Math.abs(picture.pink[0] - expected[0]) <= 1.5 && Math.abs(picture.pink[1] - expected[1]) <= 1.5,
      `${picture.name}: corner square at ${picture.pink}, expected at ${expected}`);
  }
});

test('scrolling a long queue draws the sheets that come into view and releases those far behind', async () => {
  await loadQueue(longPaths, LONG_QUEUE);
  await page.chooseLayout('single');
  await host.evaluate(`(() => { document.querySelector('.preview-box').scrollTop = 0; return true; })()`);
  await host.waitForFunction(`document.querySelectorAll('#page-list .preview-sheet')[0].querySelector('.sheet-page canvas') !== null`, { timeout: 30000 });
  // The sheets out of view follow the first ones once those are drawn: scroll the whole list.
  await host.waitForFunction(`document.querySelectorAll('#page-list .preview-sheet').length === ${LONG_QUEUE}`, { timeout: 30000 });

  const live = [];
  const box = await host.evaluate(`(() => { const b = document.querySelector('.preview-box'); return { height: b.clientHeight, scroll: b.scrollHeight }; })()`);
  for (let top = 0; top <= box.scroll; top += box.height / 2) {
    await host.evaluate(`(() => { const b = document.querySelector('.preview-box'); b.scrollTop = ${top}; b.dispatchEvent(new Event('scroll')); return true; })()`);
    await page.nextFrame();
    await host.waitForFunction(`xhPage.services.preview.paintStats().pending === 0`, { timeout: 30000 });
    live.push(await host.evaluate(`document.querySelectorAll('#page-list canvas').length`));
  }
  const end = await host.evaluate(`(() => {
    const sheets = Array.from(document.querySelectorAll('#page-list .preview-sheet'));
    return {
      stats: xhPage.services.preview.paintStats(),
      drawnSheets: sheets.map((s, i) => (s.querySelector('.sheet-page canvas') ? i : -1)).filter((i) => i >= 0),
      firstCardShown: getComputedStyle(sheets[0].querySelector('.invoice-card')).visibility,
    };
  })()`);
  // Only the sheets around the end of the list hold canvases; the first shows its card again.
  assert.equal(end.drawnSheets.at(-1), LONG_QUEUE - 1);
  assert.ok(end.drawnSheets[0] >= LONG_QUEUE - 6, `drawn sheets ${end.drawnSheets}`);
  assert.equal(end.firstCardShown, 'visible');
  assert.equal(end.stats.live, end.drawnSheets.length);
  assert.ok(Math.max(...live) <= 7, `live canvases while scrolling: ${live}`);
  assert.ok(end.stats.renders >= LONG_QUEUE, `every sheet was drawn on the way (${end.stats.renders})`);
});
