// The rows of the spreadsheet export and its file name.
import { amountBeforeTax, amountWithTax, isNumericInvoiceAmount } from '../base/invoice-record.js';
import { signatureLabel, signatureStatus } from '../base/signature.js';

export const EXPORT_SHEET_NAME = '发票统计';
export const XLSX_MEDIA_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

const text = (value) => (value === null || value === undefined ? '' : String(value));
const amount = (value) => (isNumericInvoiceAmount(value) ? value : '');

// The columns a total row sums.
const SUMMED_COLUMNS = ['金额', '税额', '价税合计'];

// The trip of a train or flight ticket: column and the record's field.
const TICKET_COLUMNS = [
  ['乘车人/旅客', 'passenger'],
  ['车次/航班', 'tripNumber'],
  ['出发', 'departure'],
  ['到达', 'arrival'],
  ['乘车日期', 'travelDate'],
];

const hasTrip = (item) => TICKET_COLUMNS.some(([, field]) => text(item[field]) !== '');

/**
 * One record per item, keys in column order. Codes, numbers and the date stay text so that
 * leading zeros survive and accounting software does not reinterpret them; the amount is a plain
 * number, or empty text when it is unknown: 金额 and 价税合计 as printed, else the QR code's amount in
 * the column it belongs to (an old-style invoice's code carries 金额, a 数电 invoice's 价税合计). Kind, expense
 * category (类别) and type are named as the backend named them.
 * The trip's columns are there only when a ticket is among the items; other rows leave them
 * empty. "签名" is the verdict on the file's signatures (签名有效, 签名后被修改, ...), empty when the
 * file was not checked (an image). "上次打印" is the day the print ledger last saw the invoice printed or saved, empty when
 * never.
 */
export function buildExportRows(items) {
  const tickets = items.some(hasTrip);
  return items.map((item) => {
    const row = {
      备注: '',
      文件名: text(item.name),
      种类: text(item.invoiceKindName),
      类别: text(item.expenseCategory),
      发票类型: text(item.invoiceTypeName),
      发票代码: text(item.invoiceCode),
      发票号码: text(item.invoiceNumber),
      开票日期: text(item.invoiceDate),
      金额: amount(amountBeforeTax(item)),
      税额: amount(item.taxAmount),
      价税合计: amount(amountWithTax(item)),
      销售方: text(item.sellerName),
      销售方税号: text(item.sellerTaxId),
      购买方: text(item.buyerName),
      购买方税号: text(item.buyerTaxId),
      项目: text(item.itemName),
      校验码: text(item.invoiceCheckCode),
      签名: signatureLabel(signatureStatus(item)),
    };
    if (tickets) for (const [column, field] of TICKET_COLUMNS) row[column] = text(item[field]);
    row.上次打印 = text(item.printHistory?.lastPrinted);
    return row;
  });
}

/**
 * The rows with a last row "合计" that sums each amount column (cents added as whole numbers, so
 * that a long list does not drift); every other column of it is empty text.
 */
export function withTotalRow(rows) {
  if (rows.length === 0) return rows;
  const total = {};
  for (const column of Object.keys(rows[0])) total[column] = '';
  total.备注 = '合计';
  for (const column of SUMMED_COLUMNS) {
    const cents = rows.reduce((sum, row) => sum + (typeof row[column] === 'number' ? Math.round(row[column] * 100) : 0), 0);
    total[column] = cents / 100;
  }
  return [...rows, total];
}

const two = (n) => String(n).padStart(2, '0');

/** 岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx for 09:05:07 on 3 January 2026, local time. */
export function exportFileName(date) {
  const day = `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
  return `岫禾发票打印助手-数据导出-${day}_${time}.xlsx`;
}
