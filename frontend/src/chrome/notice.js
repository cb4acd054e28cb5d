// Short messages that stack at the top of the window and leave on their own.

export const DEFAULT_NOTICE_LIFETIME = 2600;
const LEAVE_DURATION = 220;
const KINDS = new Set(['success', 'error', 'warning', 'info']);

export function createNoticeService({ host, now = () => Date.now() }) {
  let counter = 0;

  function dismiss(element, timer) {
    if (timer) clearTimeout(timer);
    element.classList.add('is-leaving');
    setTimeout(() => element.remove(), LEAVE_DURATION);
  }

  function show(kind, text, lifetime = DEFAULT_NOTICE_LIFETIME) {
    const message = String(text ?? '').trim();
    if (!message) return null;

    const safeKind = KINDS.has(kind) ? kind : 'info';
    const element = host.ownerDocument.createElement('div');
    element.id = `notice-${now()}-${counter}`;
    counter += 1;
    element.className = `global-notice global-notice--${safeKind}`;
    element.setAttribute('role', safeKind === 'error' ? 'alert' : 'status');
    element.textContent = message;
    host.appendChild(element);

    const ms = Number(lifetime);
    if (ms > 0) {
      const timer = setTimeout(() => dismiss(element, null), ms);
      element.dataset.lifetime = String(ms);
      return { id: element.id, element, kind: safeKind, text: message, timer };
    }
    return { id: element.id, element, kind: safeKind, text: message, timer: null };
  }

  return {
    show,
    success: (text, lifetime) => show('success', text, lifetime),
    error: (text, lifetime) => show('error', text, lifetime),
    warning: (text, lifetime) => show('warning', text, lifetime),
    info: (text, lifetime) => show('info', text, lifetime),
  };
}
