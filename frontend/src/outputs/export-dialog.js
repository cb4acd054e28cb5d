// The small dialog before "导出文件": the file-name template (remembered by the backend) with the
// fields it may name; confirming picks the folder.
import { errorText } from '../base/errors.js';
import { DEFAULT_EXPORT_TEMPLATE, EXPORT_TEMPLATE_FIELDS, insertField } from './file-export.js';

export function createExportDialog({ state, elements, apis }) {
  let pending = null;
  const input = elements.exportTemplateInput;

  for (const [field, meaning] of EXPORT_TEMPLATE_FIELDS) {
    const chip = elements.exportTemplateFields.ownerDocument.createElement('button');
    chip.type = 'button';
    chip.className = 'export-template-field';
    chip.dataset.field = field;
    chip.textContent = field;
    chip.title = meaning;
    elements.exportTemplateFields.appendChild(chip);
  }

  /** The remembered template, asked once; an older host or a failure gives the default. */
  async function currentTemplate() {
    if (typeof state.exportTemplate === 'string') return state.exportTemplate;
    try {
      const stored = await apis.GetExportNameTemplate();
      state.exportTemplate = typeof stored === 'string' && stored !== '' ? stored : DEFAULT_EXPORT_TEMPLATE;
    } catch (err) {
      console.warn('[读取命名规则失败]', errorText(err));
      state.exportTemplate = DEFAULT_EXPORT_TEMPLATE;
    }
    return state.exportTemplate;
  }

  function finish(template) {
    elements.exportFilesModal.hidden = true;
    const resolve = pending;
    pending = null;
    resolve?.(template);
  }

  /** Shows the dialog; resolves with the template to use, or null when the user cancels. */
  async function ask() {
    if (pending) return null;
    const promise = new Promise((resolve) => {
      pending = resolve;
    });
    input.value = await currentTemplate();
    elements.exportFilesModal.hidden = false;
    input.focus();
    return promise;
  }

  function confirm() {
    if (!pending) return;
    const template = input.value.trim() || DEFAULT_EXPORT_TEMPLATE;
    if (template !== state.exportTemplate) {
      state.exportTemplate = template;
      // Remembered for the next export; this one uses it whatever the outcome.
      apis.SetExportNameTemplate(template).catch((err) => console.warn('[保存命名规则失败]', errorText(err)));
    }
    finish(template);
  }

  elements.exportTemplateFields.addEventListener('click', (event) => {
    const field = event.target.closest('.export-template-field')?.dataset.field;
    if (!field) return;
    const { value, caret } = insertField(input.value, input.selectionStart, input.selectionEnd, field);
    input.value = value;
    input.focus();
    input.setSelectionRange(caret, caret);
  });
  elements.exportTemplateReset.addEventListener('click', () => {
    input.value = DEFAULT_EXPORT_TEMPLATE;
  });
  elements.exportFilesCancel.addEventListener('click', () => finish(null));
  elements.exportFilesConfirm.addEventListener('click', confirm);
  elements.exportFilesModal.addEventListener('click', (event) => {
    if (event.target === elements.exportFilesModal) finish(null);
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      confirm();
    } else if (event.key === 'Escape') {
      finish(null);
    }
  });

  return { ask, confirm, cancel: () => finish(null), isOpen: () => pending !== null };
}
