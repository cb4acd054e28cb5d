// The spreadsheet export as a spreadsheet program reads it, for the export tests.
import { strFromU8, unzipSync } from 'fflate';
import { buildExportRows } from '../../src/outputs/export-rows.js';
import * as writer from '../../src/outputs/xlsx-writer.js';

export const HEADERS = [
  '备注', '文件名', '种类', '类别', '发票类型', '发票代码', '发票号码', '开票日期', '金额', '税额', '价税合计',
  '销售方', '销售方税号', '购买方', '购买方税号', '项目', '校验码', '签名', '上次打印',
];

/**
 * Reads the cells of a sheet straight from the package XML, so that the kind of every cell is
 * seen as a spreadsheet program sees it: { ref: [kind, text] }, kind "s" for a text cell (shared
 * or inline string), "n" for a number.
 */
export function readSheetCells(bytes, sheetName) {
  const files = unzipSync(bytes);
  const parse = (path) => new DOMParser().parseFromString(strFromU8(files[path]), 'application/xml');
  const workbook = parse('xl/workbook.xml');
  const sheets = Array.from(workbook.getElementsByTagName('sheet'));
  const sheet = sheets.find((s) => s.getAttribute('name') === sheetName);
  if (!sheet) throw new Error(`no sheet ${sheetName} among ${sheets.map((s) => s.getAttribute('name'))}`);
  const relId = sheet.getAttribute('r:id');
  const rels = parse('xl/_rels/workbook.xml.rels');
  const target = Array.from(rels.getElementsByTagName('Relationship')).find((r) => r.getAttribute('Id') === relId).getAttribute('Target');
  const shared = files['xl/sharedStrings.xml']
    ? Array.from(parse('xl/sharedStrings.xml').getElementsByTagName('si'), (si) => si.textContent)
    : [];
  const cells = {};
  for (const c of parse(`xl/${target.replace(/^\/?xl\//, '')}`).getElementsByTagName('c')) {
    const type = c.getAttribute('t') ?? 'n';
    const value = c.getElementsByTagName('v')[0]?.textContent ?? '';
    if (type === 's') cells[c.getAttribute('r')] = ['s', shared[Number(value)]];
    else if (type === 'inlineStr' || type === 'str') cells[c.getAttribute('r')] = ['s', c.textContent];
    else cells[c.getAttribute('r')] = [type, value];
  }
  return { names: sheets.map((s) => s.getAttribute('name')), cells };
}

/** The workbook the export writes for these queue items. */
export async function workbookBytes(items) {
  const book = writer.newWorkbook();
  writer.appendSheet(book, writer.jsonToSheet(buildExportRows(items)), '发票统计');
  return writer.writeXlsx(book);
}
