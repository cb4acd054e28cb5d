// The floating customer-service handle at the right edge, with its contact card.
import { SERVICE_CONTACT } from './vendor-settings.js';
import { escapeHtml } from '../base/text.js';

const EDGE = 16;
const HIDE_DELAY = 200;
const DRAG_SETTLE = 50;

/** Top of the handle after a vertical drag, kept 16 px away from both window edges. */
export function clampHandleTop(top, elementHeight, viewHeight) {
  return Math.max(EDGE, Math.min(top, viewHeight - elementHeight - EDGE));
}

export function fillServiceCard(content) {
  content.innerHTML = SERVICE_CONTACT.map(
    ({ label, value }) => `<p class="service-card-line"><span>${escapeHtml(label)}</span><b>${escapeHtml(value)}</b></p>`,
  ).join('');
}

export function wireServiceCard({ card, handle, body, content }) {
  const doc = card.ownerDocument;
  const win = doc.defaultView;
  let hideTimer = null;
  let dragging = false;
  let drag = null;

  fillServiceCard(content);

  const cancelHide = () => {
    clearTimeout(hideTimer);
    hideTimer = null;
  };
  const showCard = () => {
    cancelHide();
    card.classList.add('is-open');
  };
  const scheduleHide = () => {
    cancelHide();
    hideTimer = setTimeout(() => {
      hideTimer = null;
      if (!dragging) card.classList.remove('is-open');
    }, HIDE_DELAY);
  };

  handle.addEventListener('mouseenter', showCard);
  body.addEventListener('mouseenter', cancelHide);
  handle.addEventListener('mouseleave', scheduleHide);
  body.addEventListener('mouseleave', scheduleHide);

  handle.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag = { startY: event.clientY, startTop: card.getBoundingClientRect().top };
    dragging = true;
  });
  doc.addEventListener('mousemove', (event) => {
    if (!drag) return;
    const top = clampHandleTop(drag.startTop + (event.clientY - drag.startY), card.offsetHeight, win.innerHeight);
    card.classList.add('is-placed');
    card.style.top = `${top}px`;
  });
  doc.addEventListener('mouseup', () => {
    if (!drag) return;
    drag = null;
    setTimeout(() => {
      dragging = false;
    }, DRAG_SETTLE);
  });
}
