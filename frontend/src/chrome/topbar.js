// The page's own title bar: version label, vendor link, window buttons, moving the window and
// following its maximised state.
import { VENDOR_WEBSITE } from './vendor-settings.js';

const POLL_INTERVAL = 300;
const REPOLL_DELAY = 120;
const DRAG_THRESHOLD = 3;
const NOT_DRAGGABLE = 'button, a, input, select, textarea, [role="button"]';

/** Asks for the version and shows "v" + version; on failure the label keeps "v--". */
export function showAppVersion({ apis, elements }) {
  return apis
    .GetAppVersion()
    .then((version) => {
      const text = version == null ? '' : String(version);
      if (text) elements.topbarVersion.textContent = `v${text}`;
    })
    .catch((err) => {
      console.error('[version] 获取版本号失败:', err);
    });
}

/** Polls the host every 300 ms and mirrors the answer as the workspace's "is-maximized" class. */
export function watchMaximisedState({ apis, elements }, { interval = POLL_INTERVAL } = {}) {
  let last = false;
  let inFlight = false;

  function apply(flag) {
    if (flag === last) return;
    last = flag;
    elements.workspace.classList.toggle('is-maximized', flag);
  }

  function poll() {
    if (inFlight) return Promise.resolve();
    inFlight = true;
    return apis
      .isMaximised()
      .then((flag) => apply(Boolean(flag)))
      .catch(() => {})
      .finally(() => {
        inFlight = false;
      });
  }

  poll();
  const timer = setInterval(poll, interval);
  return { poll, stop: () => clearInterval(timer) };
}

/** Window buttons, the vendor link, double-click to maximise and moving the window by the bar. */
export function wireTopbar({ apis, elements }, watcher) {
  const { topbar } = elements;
  const doc = topbar.ownerDocument;
  const repoll = () => setTimeout(() => watcher.poll(), REPOLL_DELAY);

  elements.moreServicesButton.addEventListener('click', () => apis.openExternalUrl(VENDOR_WEBSITE));
  elements.windowMinimiseButton.addEventListener('click', () => apis.minimiseWindow());
  elements.windowMaximiseButton.addEventListener('click', () => {
    apis.toggleMaximise();
    repoll();
  });
  elements.windowCloseButton.addEventListener('click', () => apis.quitApp());

  topbar.addEventListener('dblclick', (event) => {
    if (elements.dropdownWishButton.contains(event.target)) return;
    apis.toggleMaximise();
    repoll();
  });

  // The move is handed to the window manager once the pointer travels a few pixels with the button
  // held, not at the press: a press that already started a system move would swallow the second
  // click of a double-click.
  let press = null;
  topbar.addEventListener('mousedown', (event) => {
    press = null;
    if (event.button !== 0 || event.target.closest(NOT_DRAGGABLE)) return;
    if (elements.workspace.classList.contains('is-maximized')) return;
    press = { x: event.clientX, y: event.clientY };
  });
  doc.addEventListener('mousemove', (event) => {
    if (!press) return;
    if ((event.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.abs(event.clientX - press.x) + Math.abs(event.clientY - press.y) < DRAG_THRESHOLD) return;
    press = null;
    apis.startWindowDrag();
  });
  doc.addEventListener('mouseup', () => {
    press = null;
  });
}
