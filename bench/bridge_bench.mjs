// The bridge between page and backend in the real program: round trip of a
// small call over the web channel, and the bytes of a large loaded file read
// by its id through the app scheme as binary, timed inside the page from the
// request to the bytes. Prints figures; asserts nothing.
//
//   BUILD_DIR=build node bench/bridge_bench.mjs [megabytes=50] [runs=3]
//
// Needs the built program and Xvfb (the harness starts its own display).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { makePdf } from '../tests/e2e/lib/fixtures.mjs';
import { HostSession } from '../tests/e2e/lib/host_session.mjs';

const megabytes = Number(process.argv[2] ?? 50);
const runs = Number(process.argv[3] ?? 3);

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-bench-bridge-'));
const file = path.join(workDir, 'large.pdf');
const pdf = makePdf({ paddingBytes: Math.round(megabytes * 1024 * 1024) });
fs.writeFileSync(file, pdf);

// The floor: reading the file in this process.
let floor = performance.now();
const expectedLength = fs.readFileSync(file).length;
floor = performance.now() - floor;

const host = await HostSession.start({ name: 'bench-bridge' });
try {
  const small = await host.evaluate(`(async () => {
    await window.xhBridge.bridgeReady;
    const start = performance.now();
    for (let i = 0; i < 200; i += 1) await window.xhBridge.callOperation('GetAppVersion');
    return (performance.now() - start) / 200;
  })()`);
  console.log(`small call round trip (GetAppVersion): ${small.toFixed(2)} ms`);

  for (let run = 1; run <= runs; run += 1) {
    const result = await host.evaluate(`(async () => {
      const [record] = await window.xhBridge.callOperation('LoadInvoiceFiles', [${JSON.stringify(file)}]);
      const start = performance.now();
      const bytes = await window.xhBridge.readInvoiceFile(record.id);
      const ms = performance.now() - start;
      await window.xhBridge.callOperation('ClearFileCache');
      return { ms, length: bytes.length };
    })()`);
    if (result.length !== expectedLength) throw new Error(`read ${result.length} bytes, expected ${expectedLength}`);
    console.log(`the bytes of a loaded file of ${(pdf.length / 1048576).toFixed(1)} MB by its id, run ${run}: ${result.ms.toFixed(0)} ms end to end in the page`);
  }
  console.log(`floor (read in node): ${floor.toFixed(0)} ms`);
} finally {
  await host.close();
  fs.rmSync(workDir, { recursive: true, force: true });
}
