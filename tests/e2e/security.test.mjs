// The page's lock-down in the real program: its Content-Security-Policy refuses inline script,
// inline handlers, code built from strings and anything outside the app scheme, the scheme
// grants no file:// access, and the page still loads, recognises and previews invoices with
// pdf.js (worker, data files) and decodes image invoices without tripping the policy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HostSession } from './lib/host_session.mjs';
import { InvoicePage } from './lib/invoice_page.mjs';
import { makeInvoicePdf } from './lib/invoice_pdf.mjs';
import { makeInvoiceFiles, qrText } from './lib/queue_fixtures.mjs';

let host;
let page;
let workDir;
let server;
let serverHits;
let serverUrl;

// The program writes the page's console to its log; a refusal by the policy reads like this.
const CSP_LINE = /Content Security Policy/;

/** Starts recording the policy violations the page reports from now on. */
function recordViolations() {
  return host.evaluate(`(() => {
    window.__violations = [];
    if (!window.__violationListener) {
      window.__violationListener = (event) => window.__violations.push({
        directive: event.violatedDirective, blocked: event.blockedURI, sample: event.sample,
      });
      document.addEventListener('securitypolicyviolation', window.__violationListener);
    }
    return true;
  })()`);
}

function violations() {
  return host.evaluate('window.__violations');
}

async function waitForLog(pattern) {
  const deadline = Date.now() + 5000;
  while (!pattern.test(host.output())) {
    if (Date.now() > deadline) assert.fail(`the program's log never showed ${pattern}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Evaluates in the page with code generation held to the page's policy (DevTools lifts it by default). */
async function evaluateUnderPolicy(expression) {
  const result = await host.cdp.send('Runtime.evaluate', {
    expression, awaitPromise: true, returnByValue: true, allowUnsafeEvalBlockedByCSP: false,
  });
  if (result.exceptionDetails) throw new Error(`page error: ${result.exceptionDetails.exception?.description || result.exceptionDetails.text}`);
  return result.result.value;
}

/** What an XMLHttpRequest from the page to `url` ends in: 'read <status> <text>' or 'refused'. */
function xhrFromPage(url) {
  return host.evaluate(`new Promise((resolve) => {
    const request = new XMLHttpRequest();
    try {
      request.open('GET', ${JSON.stringify(url)});
    } catch (error) {
      resolve('refused');
      return;
    }
    request.onload = () => resolve('read ' + request.status + ' ' + request.responseText);
    request.onerror = () => resolve('refused');
    request.send();
  })`);
}

before(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-e2e-security-'));
  // A loopback server the page must never reach: every request it sees is a leak.
  serverHits = [];
  server = http.createServer((req, res) => {
    serverHits.push(req.url);
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('leaked');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  serverUrl = `http://127.0.0.1:${server.address().port}`;

  host = await HostSession.start({ name: 'security' });
  page = new InvoicePage(host);
  await page.waitReady();
});

after(async () => {
  await host?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test('the page starts, loads, recognises and previews invoices without a single refusal', async () => {
  await recordViolations();
  const pdfs = [
    { name: 'a-发票.pdf', number: '24440000000000000011', date: { year: 2025, month: 3, day: 1 }, amount: '1,234.50' },
    { name: 'b-发票.pdf', number: '24440000000000000012', date: { year: 2025, month: 3, day: 2 }, amount: '88.00', pages: [{ width: 595, height: 842 }] },
  ];
  const paths = pdfs.map(({ name, ...invoice }) => {
    const file = path.join(workDir, name);
    fs.writeFileSync(file, makeInvoicePdf(invoice));
    return file;
  });
  // An image invoice too (the page decodes one itself, from an object address, only where the worker
  // could not read its size).
  const images = path.join(workDir, 'images');
  makeInvoiceFiles(images, [{ name: 'c-图片.png', kind: 'png', qr: qrText({ type: '04', number: '25442000000000000900', amount: '20.00', date: '20250115' }) }]);
  paths.push(path.join(images, 'c-图片.png'));

  await page.resetQueue();
  await page.dropPaths(paths);
  await host.waitForFunction(
    `!xhPage.state.isUploading && xhPage.state.queueItems.length === 3 && xhPage.state.previewUnits.length === 3`,
    { timeout: 30000 },
  );
  const rows = await page.waitRows(3);
  assert.deepEqual(rows.map((cells) => [cells[1], cells[3]]).sort(), [
    ['a-发票.pdf', '000011'],
    ['b-发票.pdf', '000012'],
    ['c-图片.png', '000900'],
  ]);
  // The worker that read each file measured its pages too.
  const items = await page.getItems('(item) => ({ name: item.name, pages: item.pages.map((p) => [Math.round(p.width), Math.round(p.height)]), preview: item.previewStatus })');
  const byName = Object.fromEntries(items.map((item) => [item.name, item]));
  assert.deepEqual(byName['a-发票.pdf'], { name: 'a-发票.pdf', pages: [[680, 396]], preview: 'ready' });
  assert.deepEqual(byName['b-发票.pdf'], { name: 'b-发票.pdf', pages: [[595, 842]], preview: 'ready' });
  assert.equal(byName['c-图片.png'].preview, 'ready');
  assert.ok(byName['c-图片.png'].pages[0][0] > 0);
  await page.chooseLayout('single');
  await page.waitSheets(3);

  assert.deepEqual(await violations(), []);
  assert.doesNotMatch(host.output(), CSP_LINE, 'start-up, loading and preview raised no policy refusal');
});

test('inline script and inline event handlers are refused', async () => {
  await recordViolations();
  const outcome = await host.evaluate(`new Promise((resolve) => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineScriptRan = true';
    document.head.appendChild(script);
    // The markup an escaping mistake would let in: a handler on an element that fires at once.
    const holder = document.createElement('div');
    holder.innerHTML = '<img src="/logo.svg" onload="window.__inlineHandlerRan = true">';
    const image = holder.firstElementChild;
    image.addEventListener('load', () => setTimeout(() => {
      holder.remove();
      script.remove();
      resolve({ script: window.__inlineScriptRan === true, handler: window.__inlineHandlerRan === true });
    }, 50));
    document.body.appendChild(holder);
  })`);
  assert.deepEqual(outcome, { script: false, handler: false });

  const seen = await violations();
  const inline = seen.filter((v) => v.directive.startsWith('script-src') && v.blocked === 'inline');
  assert.equal(inline.length, 2, JSON.stringify(seen));
});

test('code built from strings is refused: eval, new Function and string timers', async () => {
  await recordViolations();
  const outcome = await evaluateUnderPolicy(`new Promise((resolve) => {
    const tryIt = (make) => {
      try {
        make();
        return 'ran';
      } catch (error) {
        return error.name;
      }
    };
    const result = {
      eval: tryIt(() => eval('1 + 1')),
      function: tryIt(() => new Function('return 2')()),
    };
    setTimeout('window.__stringTimerRan = true', 0);
    setTimeout(() => resolve({ ...result, timer: window.__stringTimerRan === true ? 'ran' : 'refused' }), 100);
  })`);
  assert.deepEqual(outcome, { eval: 'EvalError', function: 'EvalError', timer: 'refused' });
  const seen = await violations();
  assert.ok(seen.length >= 3 && seen.every((v) => v.directive.startsWith('script-src') && v.blocked === 'eval'), JSON.stringify(seen));
});

test('nothing outside the app scheme is reachable: file:// reads, loopback requests, images and frames', async () => {
  await recordViolations();
  // The scheme itself grants no local access: the engine refuses before any policy is asked.
  assert.equal(await xhrFromPage('file:///etc/hostname'), 'refused');
  assert.equal(await xhrFromPage('file:///etc/passwd'), 'refused');
  // The engine's own refusal, which no policy writes: the log shows it came from the access check.
  await waitForLog(/Not allowed to load local resource: file:\/\/\/etc\/hostname/);

  assert.equal(await xhrFromPage(`${serverUrl}/xhr`), 'refused');
  const loaded = await host.evaluate(`new Promise((resolve) => {
    const results = {};
    const image = new Image();
    image.onload = () => { results.image = 'loaded'; };
    image.onerror = () => { results.image = 'refused'; };
    image.src = ${JSON.stringify(`${serverUrl}/image.png`)};
    const frame = document.createElement('iframe');
    frame.src = ${JSON.stringify(`${serverUrl}/frame`)};
    document.body.appendChild(frame);
    setTimeout(() => {
      frame.remove();
      resolve(results);
    }, 500);
  })`);
  assert.deepEqual(loaded, { image: 'refused' });
  assert.deepEqual(serverHits, [], 'the loopback server was never asked');

  const seen = await violations();
  const directives = seen.map((v) => `${v.directive} ${v.blocked}`);
  assert.ok(directives.includes(`connect-src ${serverUrl}/xhr`), JSON.stringify(directives));
  assert.ok(directives.includes(`img-src ${serverUrl}/image.png`), JSON.stringify(directives));
  // A frame refusal names only the origin.
  assert.ok(directives.includes(`frame-src ${serverUrl}`), JSON.stringify(directives));

  // The page's own scheme stays readable, which is how it reads its data files.
  assert.match(await xhrFromPage('/pdfjs/cmaps/UniGB-UCS2-H.bcmap'), /^read 200 /);
});

test('the policy arrives with the page itself, first in its head', async () => {
  const policy = await host.evaluate(`(() => {
    const meta = document.head.firstElementChild?.nextElementSibling;
    return meta?.getAttribute('http-equiv') === 'Content-Security-Policy' ? meta.getAttribute('content') : null;
  })()`);
  assert.ok(policy, 'the policy is the first element after the character set');
  const directives = Object.fromEntries(policy.split(';').map((part) => part.trim().split(/\s+/)).map(([name, ...values]) => [name, values]));
  assert.deepEqual(directives['default-src'], ["'none'"]);
  for (const name of ['script-src', 'style-src', 'connect-src', 'worker-src', 'font-src', 'img-src']) {
    assert.ok(directives[name]?.includes("'self'"), name);
    assert.ok(!directives[name].some((v) => /unsafe|\*|http|file/.test(v)), `${name}: ${directives[name]}`);
  }
  // The page of its own carries no script text: every script it runs comes from a file.
  assert.equal(await host.evaluate(`document.querySelectorAll('script:not([src])').length`), 0);
});
