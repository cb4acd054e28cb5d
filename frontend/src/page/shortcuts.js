// Keyboard shortcuts of the whole window.
import { isUpdateLocked } from '../update/update-service.js';

const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number']);

/** Whether typing goes into the element: a text input, a text area or editable content. */
export function isTextEntry(element) {
  if (!element || element.nodeType !== 1) return false;
  const tag = element.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') return TEXT_INPUT_TYPES.has((element.getAttribute('type') || '').toLowerCase());
  if (element.isContentEditable) return true;
  return Boolean(element.closest('[contenteditable]:not([contenteditable="false"])'));
}

const LETTER_ACTIONS = {
  o: ({ files }) => files.openNativeFileDialog(),
  p: ({ outputs }) => outputs.print(),
  e: ({ outputs }) => outputs.exportTable(),
};

/** The keydown handler. While an update runs nothing is handled and the keys keep their meaning. */
export function createShortcutHandler({ state, files, outputs, wish }) {
  const services = { files, outputs, wish };
  return function handleShortcut(event) {
    if (isUpdateLocked(state)) return;
    if (event.key === 'Escape') {
      if (wish.isOpen()) wish.closeWishModal();
      return;
    }
    if (!(event.ctrlKey || event.metaKey)) return;
    const action = LETTER_ACTIONS[String(event.key).toLowerCase()];
    if (!action) return;
    // The web view's own meaning (print dialog, address bar...) never applies, typing or not.
    event.preventDefault();
    const doc = event.currentTarget?.document ?? event.target?.ownerDocument ?? globalThis.document;
    if (isTextEntry(doc?.activeElement)) return;
    action(services);
  };
}
