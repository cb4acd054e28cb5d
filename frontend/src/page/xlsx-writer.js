// Workbook writer for the spreadsheet export. Not written yet: the export reports this message.
export function notAvailable() {
  throw new Error('表格导出组件尚未提供');
}
