// Removing a row with its delete button.

/** Takes the item out of the queue; returns it, or null when it was not there. */
export function removeQueueItem(state, localFileId) {
  const index = state.queueItems.findIndex((item) => item.localFileId === localFileId);
  if (index < 0) return null;
  const [removed] = state.queueItems.splice(index, 1);
  state.isRecognizing = state.queueItems.some((item) => item.recognitionStatus === 'recognizing');
  return removed;
}

/** Calls `onRemove(localFileId)` for a click on a row's delete button inside the table. */
export function wireRowRemoval(table, onRemove) {
  table.addEventListener('click', (event) => {
    const button = event.target.closest?.('.queue-delete-btn');
    const row = button?.closest('.queue-row');
    if (row && table.contains(row)) onRemove(row.dataset.id);
  });
}
