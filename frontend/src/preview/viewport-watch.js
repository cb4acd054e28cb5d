// Which of the preview's sheets are on screen, which way the pane is scrolling and when it last
// moved: what the sheet painter needs to decide what to draw next. One IntersectionObserver on the
// preview box watches the sheets; without one (an engine that lacks it) every sheet counts as in
// view, so the pane still gets its pages.

export function createViewportWatch({ list, box, win, onChange }) {
  let sheets = []; // sheet index -> its element
  let sheetIndex = new Map(); // sheet element -> its index
  let inView = new Set();
  let direction = 1;
  let lastScrollTop = box.scrollTop;
  let scrolledAt = -Infinity;
  let observer = null;

  // With nothing known, the sheets on screen are measured once rather than waiting for the
  // observer's first report, which comes only after the next frame.
  function sheetsOnScreen() {
    const pane = box.getBoundingClientRect();
    const shown = new Set();
    for (let sheet = 0; sheet < sheets.length; sheet += 1) {
      const rect = sheets[sheet].getBoundingClientRect();
      if (rect.top >= pane.bottom) break;
      if (rect.height > 0 && rect.bottom > pane.top) shown.add(sheet);
    }
    return shown;
  }

  // Sheets drawn after the layout came are watched from then on.
  function watchNewSheets() {
    const all = list.querySelectorAll('.preview-sheet');
    for (let sheet = sheets.length; sheet < all.length; sheet += 1) {
      sheets.push(all[sheet]);
      sheetIndex.set(all[sheet], sheet);
      if (observer) observer.observe(all[sheet]);
      else inView.add(sheet);
    }
  }

  function observe() {
    observer?.disconnect();
    observer = null;
    if (!win.IntersectionObserver) {
      inView = new Set();
      return;
    }
    observer = new win.IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const sheet = sheetIndex.get(entry.target);
          if (sheet === undefined) continue;
          if (entry.isIntersecting) inView.add(sheet);
          else inView.delete(sheet);
        }
        onChange();
      },
      { root: box },
    );
  }

  box.addEventListener(
    'scroll',
    () => {
      if (box.scrollTop !== lastScrollTop) direction = box.scrollTop > lastScrollTop ? 1 : -1;
      scrolledAt = Date.now();
      lastScrollTop = box.scrollTop;
    },
    { passive: true },
  );

  return {
    /** The sheet elements watched, by index. */
    sheet: (index) => sheets[index],
    count: () => sheets.length,
    isInView: (sheet) => inView.has(sheet),
    /** Milliseconds since the pane last scrolled (Infinity when it has not since the last start). */
    sinceScroll: () => Date.now() - scrolledAt,

    /** The list was drawn anew: watches its sheets from the first one. */
    start() {
      sheets = [];
      sheetIndex = new Map();
      // A scroll before the new layout came was the list being replaced (its height, and so its
      // position, changing), not someone looking through the sheets.
      scrolledAt = -Infinity;
      // Until the observer reports, the sheets shown before are the best guess of what is in view.
      const before = inView;
      observe();
      watchNewSheets();
      if (observer) inView = new Set([...before].filter((s) => s < sheets.length));
      if (observer && inView.size === 0) inView = sheetsOnScreen();
    },

    /** Watches sheets added to the list since; true when they count as in view at once (no observer). */
    watchAdded() {
      const known = sheets.length;
      watchNewSheets();
      return !observer && sheets.length > known;
    },

    stop() {
      observer?.disconnect();
      observer = null;
      sheets = [];
      sheetIndex = new Map();
      inView = new Set();
    },

    /** The sheets in view in order, then the next one in the scroll direction. */
    wanted() {
      const shown = [...inView].filter((s) => s < sheets.length).sort((a, b) => a - b);
      if (shown.length === 0) return [];
      const ahead = direction >= 0 ? shown.at(-1) + 1 : shown[0] - 1;
      return ahead >= 0 && ahead < sheets.length ? [...shown, ahead] : shown;
    },
  };
}
