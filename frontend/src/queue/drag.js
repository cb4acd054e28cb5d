// Reordering the queue by dragging rows. The drag carries the item's page id as plain text, never
// files, so the window's drop overlay ignores it. While a row is dragged only that row element
// moves and the others slide with transforms; the table is rebuilt once, when the drag ends.

import { numberRow } from './rows.js';

export const SLIDE_MS = 180;
export const SLIDE_CLEANUP_MS = 220;
const SLIDE_EASING = 'cubic-bezier(.2, .8, .3, 1)';

function rowOf(target) {
  return target && typeof target.closest === 'function' ? target.closest('.queue-row') : null;
}

/**
 * Wires drag reordering to the table container and the document. `onEnd(moved)` runs after every
 * drag, with whether the order changed.
 */
export function wireQueueDrag({ state, table, doc, onEnd }) {
  const slideTimers = new Set();

  function rows() {
    return Array.from(table.querySelectorAll('.queue-row'));
  }

  function clearDropMarkers() {
    for (const row of table.querySelectorAll('.is-drop-before, .is-drop-after')) {
      row.classList.remove('is-drop-before', 'is-drop-after');
    }
  }

  function clearSlides() {
    for (const timer of slideTimers) clearTimeout(timer);
    slideTimers.clear();
    for (const row of rows()) {
      row.classList.remove('is-sliding');
      row.style.transform = '';
      row.style.transition = '';
    }
  }

  function renumber() {
    rows().forEach((row, index) => numberRow(row, index + 1));
  }

  // Shows every row that changed place sliding from where it was to where it is now.
  function slide(before, dragged) {
    const moved = [];
    for (const row of rows()) {
      const top = before.get(row);
      if (top === undefined) continue;
      const delta = top - row.getBoundingClientRect().top;
      if (delta === 0) continue;
      row.style.transition = 'none';
      row.style.transform = `translateY(${delta}px)`;
      if (row !== dragged) row.classList.add('is-sliding');
      moved.push(row);
    }
    if (moved.length === 0) return;
    void table.offsetHeight; // start from the shifted places
    for (const row of moved) {
      row.style.transition = `transform ${SLIDE_MS}ms ${SLIDE_EASING}`;
      row.style.transform = '';
    }
    const timer = setTimeout(() => {
      slideTimers.delete(timer);
      for (const row of moved) {
        row.classList.remove('is-sliding');
        row.style.transition = '';
      }
    }, SLIDE_CLEANUP_MS);
    slideTimers.add(timer);
  }

  function handleDragStart(event) {
    const row = rowOf(event.target);
    if (!row || !table.contains(row)) return;
    const id = row.dataset.id;
    state.dragFileId = id;
    state.dragDirty = false;
    doc.body.classList.add('is-queue-dragging');
    const transfer = event.dataTransfer;
    if (transfer) {
      transfer.effectAllowed = 'move';
      try {
        transfer.setData('text/plain', id);
        const box = row.getBoundingClientRect();
        transfer.setDragImage(row, event.clientX - box.left, event.clientY - box.top);
      } catch {
        // Some engines refuse a drag image; the default one is fine.
      }
    }
    // The dragging look is set after the engine has taken its picture of the row.
    setTimeout(() => {
      if (state.dragFileId === id) row.classList.add('is-dragging');
    }, 0);
  }

  function handleDragOver(event) {
    if (!state.dragFileId) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    const target = rowOf(event.target);
    if (!target || !table.contains(target) || target.dataset.id === state.dragFileId) return;

    // Positions in the whole queue, so that a move inside a filtered view keeps the hidden items.
    const from = state.queueItems.findIndex((item) => item.localFileId === state.dragFileId);
    const to = state.queueItems.findIndex((item) => item.localFileId === target.dataset.id);
    if (from < 0 || to < 0 || from === to) return;
    const dragged = rows().find((row) => row.dataset.id === state.dragFileId);
    if (!dragged) return;

    const before = new Map(rows().map((row) => [row, row.getBoundingClientRect().top]));
    const [item] = state.queueItems.splice(from, 1);
    state.queueItems.splice(to, 0, item);
    state.dragDirty = true;
    const fromAbove = from < to;
    if (fromAbove) target.after(dragged);
    else target.before(dragged);
    renumber();
    slide(before, dragged);
    clearDropMarkers();
    target.classList.add(fromAbove ? 'is-drop-after' : 'is-drop-before');
  }

  function handleDrop(event) {
    if (!state.dragFileId) return;
    event.preventDefault();
    doc.body.classList.remove('is-queue-dragging');
  }

  function handleDragEnd() {
    const moved = state.dragDirty;
    state.dragFileId = null;
    state.dragDirty = false;
    doc.body.classList.remove('is-queue-dragging');
    for (const row of table.querySelectorAll('.is-dragging')) row.classList.remove('is-dragging');
    clearDropMarkers();
    clearSlides();
    onEnd(moved);
  }

  table.addEventListener('dragstart', handleDragStart);
  table.addEventListener('dragend', handleDragEnd);
  // On the document, so that a drop beside the table is accepted too during a row drag.
  doc.addEventListener('dragover', handleDragOver);
  doc.addEventListener('drop', handleDrop);
}
