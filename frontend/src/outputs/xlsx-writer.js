// The page's workbook writer, loaded only when a spreadsheet is exported (the library is large).
// Sheets are kept as plain rows until the workbook is written, so that a cell's kind is decided
// once, here: numbers become number cells, texts (the empty text too) text cells, and absent
// values no cell at all.
import ExcelJS from 'exceljs';

/** A sheet from records: a header row of the keys in order of first use, then one row per record. */
export function jsonToSheet(records) {
  const headers = [];
  const seen = new Set();
  for (const record of records) {
    for (const key of Object.keys(record)) {
      if (!seen.has(key)) {
        seen.add(key);
        headers.push(key);
      }
    }
  }
  if (records.length === 0) return { rows: [] };
  return { rows: [headers, ...records.map((record) => headers.map((key) => record[key]))] };
}

export function newWorkbook() {
  return { sheets: [] };
}

export function appendSheet(workbook, sheet, name) {
  if (workbook.sheets.some((entry) => entry.name === name)) throw new Error(`工作表名称重复: ${name}`);
  workbook.sheets.push({ name, rows: sheet.rows });
}

function cellValue(value) {
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new Error(`表格单元格的数值无效: ${value}`);
    return value;
  }
  if (typeof value === 'boolean') return value;
  return String(value);
}

/** The workbook as XLSX bytes. */
export async function writeXlsx(workbook) {
  const book = new ExcelJS.Workbook();
  for (const { name, rows } of workbook.sheets) {
    const sheet = book.addWorksheet(name);
    rows.forEach((values, rowIndex) => {
      values.forEach((value, columnIndex) => {
        if (value === null || value === undefined) return;
        sheet.getCell(rowIndex + 1, columnIndex + 1).value = cellValue(value);
      });
    });
  }
  const buffer = await book.xlsx.writeBuffer();
  return buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
}
