import { isNumericInvoiceAmount } from '../base/invoice-record.js';
import { kindGroupOf, kindLayoutsFrom } from '../base/kind-groups.js';

// What the two PDF outputs send the composer: the same order, layout and scale the preview shows.
// With 按种类分组 the backend groups the files by the groups sent with them.

/**
 * The request of both PDF outputs: the visible items' backend ids in list order, and the
 * preview's layout, divider flag and zoom (which the composer applies as content scale).
 */
export function buildGeneratePdfRequest(visible, state) {
  const fileIds = [];
  const fileGroups = [];
  for (const item of visible) {
    const id = item?.backendFileId;
    if (typeof id === 'string' && id !== '') {
      fileIds.push(id);
      fileGroups.push(kindGroupOf(item));
    }
  }
  const request = {
    fileIds,
    layoutMode: state.layoutMode,
    showDivider: state.showDivider,
    contentScale: state.previewZoom,
  };
  // 按种类分组: each file's group beside its id, and each group's layout.
  if (state.layoutMode === 'by-kind') {
    request.fileGroups = fileGroups;
    request.kindLayouts = kindLayoutsFrom(state.kindLayouts);
  }
  // 附报销汇总表: the summary's sheets lead the PDF.
  if (state.summarySheet) request.summarySheet = true;
  // 按费用类别汇总: its rows grouped by category, each group with its subtotal.
  if (state.summaryByCategory) request.summaryByCategory = true;
  return request;
}

// The record fields the summary's rows show, beside those the print ledger keeps.
const SUMMARY_TEXT_FIELDS = ['invoiceKindName', 'sellerName', 'expenseCategory'];
const SUMMARY_AMOUNT_FIELDS = ['amountExclTax', 'taxAmount', 'totalAmount'];

/**
 * The request's invoices (one per recognised item, as the print ledger gets them) with the fields
 * of the reimbursement summary added; the backend lists them in the request's file order. A field
 * the record lacks is left out, an amount that is not a number too.
 */
export function withSummaryFields(invoices, items) {
  const byId = new Map();
  for (const item of items) {
    if (typeof item?.backendFileId === 'string') byId.set(item.backendFileId, item);
  }
  return invoices.map((invoice) => {
    const item = byId.get(invoice.fileId);
    if (!item) return invoice;
    const fields = { ...invoice };
    for (const key of SUMMARY_TEXT_FIELDS) {
      if (typeof item[key] === 'string' && item[key] !== '') fields[key] = item[key];
    }
    for (const key of SUMMARY_AMOUNT_FIELDS) {
      if (isNumericInvoiceAmount(item[key])) fields[key] = item[key];
    }
    return fields;
  });
}
