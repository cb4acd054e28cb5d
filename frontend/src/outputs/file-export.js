// "导出文件": what the page sends the backend for the copies and what it tells the user afterwards.
import { isNumericInvoiceAmount } from '../base/invoice-record.js';

export const DEFAULT_EXPORT_TEMPLATE = '{日期}_{销售方}_{价税合计}';
// The fields a template may name, each with what it stands for.
export const EXPORT_TEMPLATE_FIELDS = Object.freeze([
  ['{序号}', '列表中的顺序'],
  ['{日期}', '开票日期'],
  ['{种类}', '发票种类'],
  ['{类别}', '费用类别'],
  ['{号码}', '发票号码'],
  ['{销售方}', '销售方名称'],
  ['{金额}', '金额（不含税）'],
  ['{价税合计}', '价税合计'],
]);

// A ticket's kind and trip name it where it has no seller (the backend's choice).
const TEXT_FIELDS = ['invoiceKind', 'invoiceKindName', 'expenseCategory', 'invoiceNumber', 'invoiceDate', 'sellerName', 'departure', 'arrival'];
const AMOUNT_FIELDS = ['amountExclTax', 'taxAmount', 'totalAmount', 'invoiceAmount'];

/**
 * One entry per item the backend holds, in list order: its id, its name for a failure notice, and
 * the recognition fields the template reads. An unrecognised item sends no fields; its place in
 * the list still numbers it.
 */
export function exportEntries(items) {
  const entries = [];
  for (const item of items) {
    const id = item?.backendFileId;
    if (typeof id !== 'string' || id === '') continue;
    const entry = { fileId: id, name: String(item.name ?? '') };
    for (const key of TEXT_FIELDS) {
      if (typeof item[key] === 'string' && item[key].trim() !== '') entry[key] = item[key].trim();
    }
    for (const key of AMOUNT_FIELDS) {
      if (isNumericInvoiceAmount(item[key])) entry[key] = item[key];
    }
    entries.push(entry);
  }
  return entries;
}

const NAMED_FAILURES = 5;

/** The notice after an export: how many files went where, and the files that did not, with why. */
export function exportResultNotice(answer) {
  const exported = Array.isArray(answer?.exported) ? answer.exported.length : 0;
  const failed = Array.isArray(answer?.failed) ? answer.failed : [];
  const folder = String(answer?.folder ?? '');
  const done = `已导出 ${exported} 个文件到 ${folder}`;
  if (failed.length === 0) return { kind: 'success', text: done };
  const named = failed.slice(0, NAMED_FAILURES).map((f) => `${f.name}（${f.error}）`).join('、');
  const more = failed.length > NAMED_FAILURES ? ` 等 ${failed.length} 个` : '';
  return { kind: exported > 0 ? 'warning' : 'error', text: `${done}；以下文件未能导出：${named}${more}` };
}

/** The template with `field` put in place of the selection of an input (start..end). */
export function insertField(value, start, end, field) {
  const from = Number.isInteger(start) ? start : value.length;
  const to = Number.isInteger(end) ? end : from;
  return { value: value.slice(0, from) + field + value.slice(to), caret: from + field.length };
}
