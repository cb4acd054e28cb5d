// 按种类分组's settings in the preview pane: one layout select per group, shown only while the
// layout select says 按种类分组. The choices are remembered by the backend (ui_state.json).
import { errorText } from '../base/errors.js';
import { kindLayoutsFrom } from '../base/kind-groups.js';
import { refreshCustomSelect } from '../chrome/custom-select.js';

/** Shows the group selects with the layouts of the state, or hides them. */
export function showKindLayouts({ elements, state }) {
  elements.kindLayouts.hidden = state.layoutMode !== 'by-kind';
  for (const select of elements.kindLayoutSelects) {
    select.value = state.kindLayouts[select.dataset.group];
    refreshCustomSelect(select);
  }
}

export function wireKindLayouts(page) {
  const { elements, services, apis } = page;
  elements.layoutSelect.addEventListener('change', () => showKindLayouts(page));
  for (const select of elements.kindLayoutSelects) {
    select.addEventListener('change', () => {
      const choice = { [select.dataset.group]: select.value };
      services.preview.setKindLayouts(choice);
      // Remembered for the next start; the choice holds for this session whatever the outcome.
      apis.SetKindLayouts(choice).catch((err) => console.warn('[保存排版设置失败]', errorText(err)));
    });
  }
}

/** The remembered group layouts, read once at start; an older host leaves the defaults. */
export function loadKindLayouts(page) {
  return page.apis
    .GetKindLayouts()
    .then((stored) => {
      page.services.preview.setKindLayouts(kindLayoutsFrom(stored));
      showKindLayouts(page);
    })
    .catch((err) => console.warn('[读取排版设置失败]', errorText(err)));
}
