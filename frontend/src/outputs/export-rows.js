// The rows of the spreadsheet export and its file name.
import { isNumericInvoiceAmount } from '../base/invoice-record.js';

export const EXPORT_SHEET_NAME = '发票统计';
export const XLSX_MEDIA_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

const text = (value) => (value === null || value === undefined ? '' : String(value));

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
 * number, or empty text when it is unknown. Kind and type are named as the backend named them.
 * The trip's columns are there only when a ticket is among the items; other rows leave them
 * empty. "上次打印" is the day the print ledger last saw the invoice printed or saved, empty when
 * never.
 */
export function buildExportRows(items) {
  const tickets = items.some(hasTrip);
  return items.map((item) => {
    const row = {
      备注: '',
      文件名: text(item.name),
      种类: text(item.invoiceKindName),
      发票类型: text(item.invoiceTypeName),
      发票代码: text(item.invoiceCode),
      发票号码: text(item.invoiceNumber),
      金额: isNumericInvoiceAmount(item.invoiceAmount) ? item.invoiceAmount : '',
      开票日期: text(item.invoiceDate),
      校验码: text(item.invoiceCheckCode),
    };
    if (tickets) for (const [column, field] of TICKET_COLUMNS) row[column] = text(item[field]);
    row.上次打印 = text(item.printHistory?.lastPrinted);
    return row;
  });
}

const two = (n) => String(n).padStart(2, '0');

/** 岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx for 09:05:07 on 3 January 2026, local time. */
export function exportFileName(date) {
  const day = `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
  return `岫禾发票打印助手-数据导出-${day}_${time}.xlsx`;
}
