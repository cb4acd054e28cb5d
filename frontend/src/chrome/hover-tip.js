// One tip element for the page, shown for any element carrying `data-tip`.

const GAP = 10;
const EDGE = 8;

/** Tip position for an element rectangle, a tip size and the window size. */
export function placeTip(rect, tipWidth, tipHeight, viewWidth, viewHeight) {
  const maxLeft = viewWidth - EDGE - tipWidth;
  const left = Math.max(EDGE, Math.min(rect.left + rect.width / 2 - tipWidth / 2, maxLeft));
  let top = rect.bottom + GAP;
  if (top + tipHeight > viewHeight - EDGE) top = rect.top - GAP - tipHeight;
  return { left, top };
}

export function setupHoverTips(doc) {
  const win = doc.defaultView;
  const tip = doc.createElement('div');
  tip.className = 'hover-tip';
  tip.setAttribute('role', 'tooltip');
  doc.body.appendChild(tip);
  let current = null;

  function hide() {
    current = null;
    tip.classList.remove('is-visible');
  }

  function show(element) {
    const text = element.getAttribute('data-tip') ?? '';
    if (!text) {
      hide();
      return;
    }
    current = element;
    tip.textContent = text;
    const rect = element.getBoundingClientRect();
    const size = tip.getBoundingClientRect();
    const { left, top } = placeTip(rect, size.width, size.height, win.innerWidth, win.innerHeight);
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
    tip.classList.add('is-visible');
  }

  doc.addEventListener('mouseover', (event) => {
    const element = event.target instanceof win.Element ? event.target.closest('[data-tip]') : null;
    if (element && element !== current) show(element);
  });
  doc.addEventListener('mouseout', (event) => {
    if (!current) return;
    const to = event.relatedTarget;
    if (to instanceof win.Node && current.contains(to)) return;
    if (event.target instanceof win.Node && current.contains(event.target)) hide();
  });
  return { tip, hide };
}
