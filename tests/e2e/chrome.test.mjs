// The page's window chrome in the real program: top bar, window buttons,
// moving and sizing the frameless window, notices, and how the empty
// workspace looks at the smallest common and the full screen size.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { HostSession } from './lib/host_session.mjs';
import { InvoicePage, SELECTORS } from './lib/invoice_page.mjs';

const json = (value) => JSON.stringify(value);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let host;
let page;
let windowId;
let version;

function geometry() {
  const text = host.x11('xdotool', ['getwindowgeometry', windowId]);
  const [, x, y] = text.match(/Position: (-?\d+),(-?\d+)/);
  const [, width, height] = text.match(/Geometry: (\d+)x(\d+)/);
  return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
}

async function waitForGeometry(check, what) {
  const deadline = Date.now() + 5000;
  let last = geometry();
  while (Date.now() < deadline) {
    if (check(last)) return last;
    await sleep(100);
    last = geometry();
  }
  assert.fail(`window never reached ${what}; last ${JSON.stringify(last)}`);
}

// An empty stretch of the top bar, between the vendor link and the right-hand group, in window
// coordinates. Real pointer input goes there: a synthetic press in the drag region would ask the
// window manager for a move with no button held.
function emptyBarPoint() {
  return host.evaluate(`(() => {
    const left = document.querySelector(${json(SELECTORS.moreServicesButton)}).getBoundingClientRect().right;
    const right = document.querySelector(${json(SELECTORS.topbarRight)}).getBoundingClientRect().left;
    return { x: Math.round((left + right) / 2), y: 17 };
  })()`);
}


function isWindowVisible() {
  try {
    return host.x11('xdotool', ['search', '--onlyvisible', '--name', `^岫禾发票打印助手 `]).length > 0;
  } catch {
    return false; // xdotool search exits non-zero when nothing matches
  }
}

before(async () => {
  host = await HostSession.start({ name: 'chrome' });
  page = new InvoicePage(host);
  await host.waitForFunction(`document.querySelector(${json(SELECTORS.version)}).textContent !== 'v--'`);
  version = (await host.callOperation('GetAppVersion')).value;
  windowId = await host.waitForWindow(`岫禾发票打印助手 ${version}`);
});

after(async () => {
  await host?.close();
});

test('the top bar shows the product, the version and its controls', async () => {
  const bar = await host.evaluate(`(() => {
    const bar = document.querySelector(${json(SELECTORS.topbar)});
    return {
      height: bar.getBoundingClientRect().height,
      title: bar.querySelector(${json(SELECTORS.topbarTitle)}).textContent,
      version: document.querySelector(${json(SELECTORS.version)}).textContent,
      more: document.querySelector(${json(SELECTORS.moreServicesButton)}).textContent,
      wish: document.querySelector(${json(SELECTORS.wishEntryButton)}).textContent.trim(),
      buttons: Array.from(bar.querySelectorAll(${json(SELECTORS.windowButtons)})).map((b) => b.getAttribute('aria-label')),
      logoLoaded: bar.querySelector(${json(SELECTORS.topbarLogo)}).naturalWidth > 0,
    };
  })()`);
  assert.deepEqual(bar, {
    height: 35,
    title: '岫禾发票打印助手',
    version: `v${version}`,
    more: '更多服务 >',
    wish: '心愿单',
    buttons: ['最小化', '最大化', '关闭'],
    logoLoaded: true,
  });
});

test('the empty workspace at 1024 x 768 is scaled to fit and looks finished', async () => {
  assert.deepEqual(geometry(), { ...geometry(), width: 1024, height: 768 });
  const layout = await host.evaluate(`(() => {
    const frame = document.querySelector(${json(SELECTORS.frame)});
    return {
      scale: Number(frame.dataset.scale),
      width: parseFloat(frame.style.width),
      emptyTitle: document.querySelector(${json(SELECTORS.emptyQueueTitle)})?.textContent,
      selects: document.querySelectorAll(${json(SELECTORS.customSelects)}).length,
      printDisabled: document.querySelector(${json(SELECTORS.printButton)}).disabled,
      pageCount: document.querySelector(${json(SELECTORS.pageCount)}).textContent,
      fontFamily: getComputedStyle(document.body).fontFamily,
    };
  })()`);
  const scale = 1024 / 1440;
  assert.ok(Math.abs(layout.scale - scale) < 1e-9, `scale ${layout.scale}`);
  assert.ok(Math.abs(layout.width - 1440) < 0.01, `frame width ${layout.width}`);
  assert.equal(layout.emptyTitle, '本地处理，打印不连网');
  // Sort, kind and category filters, layout, and the five group layouts of 按种类分组.
  assert.equal(layout.selects, 9);
  assert.equal(layout.printDisabled, true);
  assert.equal(layout.pageCount, '共 0 页');
  assert.match(layout.fontFamily, /Noto Sans CJK SC/);
  await host.screenshot('workspace-1024x768.png');
});

test('a notice appears at the top and leaves after its lifetime', async () => {
  await host.evaluate(`window.xhPage.services.notice.error('保存PDF失败: 磁盘已满', 1500)`);
  const notice = await host.evaluate(`(() => {
    const el = document.querySelector(${json(SELECTORS.anyNotice)});
    const hostBox = document.querySelector(${json(SELECTORS.noticeHost)}).getBoundingClientRect();
    return { text: el.textContent, kind: el.className, top: hostBox.top, color: getComputedStyle(el).color };
  })()`);
  assert.deepEqual(notice, {
    text: '保存PDF失败: 磁盘已满',
    kind: 'global-notice global-notice--error',
    top: 20,
    color: 'rgb(161, 25, 25)',
  });
  // Past the entry animation: the notice has reached its place.
  await host.waitForFunction(`getComputedStyle(document.querySelector(${json(SELECTORS.anyNotice)})).opacity === '1'`);
  await host.screenshot('notice.png');
  await host.waitForFunction(`!document.querySelector(${json(SELECTORS.anyNotice)})`, { timeout: 5000 });
});

test('the maximise button maximises and restores the window, and the page follows', async () => {
  await host.click(SELECTORS.maximiseButton);
  await waitForGeometry((g) => g.width === 1440 && g.height === 1029, '1440 x 1029');
  await page.waitMaximised(true);
  // The page fit follows the resize event, which may come a frame after the class.
  await page.waitFrameScale(1);
  assert.equal(await page.getFrameScale(), 1);
  await page.nextFrame();
  await host.screenshot('workspace-1440x1029.png');

  await host.click(SELECTORS.maximiseButton);
  await waitForGeometry((g) => g.width === 1024 && g.height === 768, '1024 x 768 again');
  await page.waitMaximised(false);
});

test('a double-click on the top bar toggles maximise', async () => {
  const doubleClick = async () => {
    const point = await emptyBarPoint();
    const { x, y } = geometry();
    host.x11('xdotool', ['mousemove', '--sync', String(x + point.x), String(y + point.y)]);
    host.x11('xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);
  };
  await doubleClick();
  await waitForGeometry((g) => g.width === 1440, 'maximised');
  await page.waitMaximised(true);
  await doubleClick();
  await waitForGeometry((g) => g.width === 1024, 'restored');
  await page.waitMaximised(false);
});

test('dragging the top bar moves the window; a maximised window stays put', async () => {
  const grab = await emptyBarPoint();
  const start = geometry();
  const dragBy = async (dx, dy) => {
    const from = geometry();
    const grabX = from.x + grab.x;
    const grabY = from.y + grab.y;
    host.x11('xdotool', ['mousemove', '--sync', String(grabX), String(grabY)]);
    host.x11('xdotool', ['mousedown', '1']);
    await sleep(150); // the window manager takes the pointer over
    for (let step = 1; step <= 10; step += 1) {
      host.x11('xdotool', ['mousemove', String(grabX + (dx * step) / 10), String(grabY + (dy * step) / 10)]);
      await sleep(40);
    }
    host.x11('xdotool', ['mouseup', '1']);
    await sleep(200);
  };
  await dragBy(-120, -80);
  const moved = await waitForGeometry((g) => g.x !== start.x || g.y !== start.y, 'a new position');
  // The window manager may take over a step or two late; the window still follows the pointer.
  assert.ok(moved.x - start.x <= -96 && moved.x - start.x >= -120, `x ${moved.x} after moving from ${start.x} by -120`);
  assert.ok(moved.y - start.y <= -64 && moved.y - start.y >= -80, `y ${moved.y} after moving from ${start.y} by -80`);
  assert.equal(await page.isMaximised(), false);

  await host.click(SELECTORS.maximiseButton);
  const maximised = await waitForGeometry((g) => g.width === 1440, 'maximised');
  await page.waitMaximised(true);
  await dragBy(200, 150);
  assert.deepEqual(geometry(), maximised);
  await host.click(SELECTORS.maximiseButton);
  await waitForGeometry((g) => g.width === 1024, 'restored');
});

test('the window cannot shrink below 800 x 600', async () => {
  host.x11('xdotool', ['windowsize', windowId, '500', '400']);
  const shrunk = await waitForGeometry((g) => g.width < 1024, 'a smaller size');
  assert.deepEqual([shrunk.width, shrunk.height], [800, 600]);
  await page.waitFrameScale(800 / 1440);
  await host.screenshot('workspace-800x600.png');
  host.x11('xdotool', ['windowsize', windowId, '1024', '768']);
  await waitForGeometry((g) => g.width === 1024 && g.height === 768, '1024 x 768 again');
});

test('the minimise button minimises the window', async () => {
  assert.equal(isWindowVisible(), true);
  await host.click(SELECTORS.minimiseButton);
  const deadline = Date.now() + 5000;
  while (isWindowVisible() && Date.now() < deadline) await sleep(100);
  assert.equal(isWindowVisible(), false);
  host.x11('xdotool', ['windowactivate', windowId]);
  const deadline2 = Date.now() + 5000;
  while (!isWindowVisible() && Date.now() < deadline2) await sleep(100);
  assert.equal(isWindowVisible(), true);
});

test('the PDF renderer\'s character maps and standard fonts are served with the page', async () => {
  const sizes = await host.evaluate(`Promise.all(['/pdfjs/cmaps/UniGB-UCS2-H.bcmap', '/pdfjs/standard_fonts/FoxitSerif.pfb']
    .map((url) => new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open('GET', url);
      request.responseType = 'arraybuffer';
      request.onload = () => resolve(request.status === 200 ? request.response.byteLength : -request.status);
      request.onerror = () => resolve(-1);
      request.send();
    })))`);
  assert.ok(sizes.every((size) => size > 1000), `sizes ${sizes}`);
});

test('the close button ends the program', async () => {
  await host.click(SELECTORS.closeButton);
  assert.equal(await host.waitForExit(), 0);
});
