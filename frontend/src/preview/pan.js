// Dragging the preview box with the mouse scrolls it, like moving a sheet of paper under a lens.

const INTERACTIVE = 'button, select, input, textarea, a, [role="button"]';

/** Wires panning on the box; returns a function that removes it again. */
export function enablePanning(box) {
  if (!box) return () => {};
  const doc = box.ownerDocument;
  let drag = null;

  function onMouseDown(event) {
    if (event.button !== 0) return;
    if (event.target instanceof doc.defaultView.Element && event.target.closest(INTERACTIVE)) return;
    drag = { x: event.clientX, y: event.clientY };
    box.classList.add('is-panning');
    // No text selection starts while the box is being dragged.
    event.preventDefault();
  }

  function onMouseMove(event) {
    if (!drag) return;
    // A release outside the window never reaches the page; the next move shows it.
    if ((event.buttons & 1) === 0) {
      onMouseUp();
      return;
    }
    box.scrollLeft -= event.clientX - drag.x;
    box.scrollTop -= event.clientY - drag.y;
    drag = { x: event.clientX, y: event.clientY };
  }

  function onMouseUp() {
    if (!drag) return;
    drag = null;
    box.classList.remove('is-panning');
  }

  box.addEventListener('mousedown', onMouseDown);
  doc.addEventListener('mousemove', onMouseMove);
  doc.addEventListener('mouseup', onMouseUp);
  return () => {
    box.removeEventListener('mousedown', onMouseDown);
    doc.removeEventListener('mousemove', onMouseMove);
    doc.removeEventListener('mouseup', onMouseUp);
  };
}
