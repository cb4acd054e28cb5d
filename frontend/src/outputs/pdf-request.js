// What the two PDF outputs send the composer: the same order, layout and scale the preview shows.

/**
 * The request of both PDF outputs: the visible items' backend ids in list order, and the
 * preview's layout, divider flag and zoom (which the composer applies as content scale).
 */
export function buildGeneratePdfRequest(visible, state) {
  const fileIds = [];
  for (const item of visible) {
    const id = item?.backendFileId;
    if (typeof id === 'string' && id !== '') fileIds.push(id);
  }
  return {
    fileIds,
    layoutMode: state.layoutMode,
    showDivider: state.showDivider,
    contentScale: state.previewZoom,
  };
}
