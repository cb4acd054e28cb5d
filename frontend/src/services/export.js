// PDF download and workbook export. Both actions are filled in with the output features.

export function createExportService(_ctx) {
  return {
    async downloadPreview() {},
    async exportInvoiceData() {},
  };
}
