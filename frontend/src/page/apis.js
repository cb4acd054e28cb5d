// Wrappers around the backend's bound operations and the host window.

const PLAIN_OPERATIONS = [
  'ClearFileCache',
  'ExportRenamedFiles',
  'GeneratePdfFile',
  'GetAppVersion',
  'GetSheetLayout',
  'LoadInvoiceFiles',
  'OpenInvoiceFiles',
  'OpenPdfInViewer',
  'ParseInvoiceMeta',
  'ParseInvoiceMetas',
  'PrintPdfFile',
  'PrintPreviewWindow',
  'ReleaseInvoiceFiles',
  'RenderSummarySheets',
  'RenderPagePreviews',
  'SaveGeneratedFile',
  'SubmitWish',
];

// Operations an older host may lack; callers get a message the user can act on.
export const GUARDED_MESSAGES = {
  IsQueueDragGuideDone: '引导状态接口未就绪，请重启应用',
  MarkQueueDragGuideDone: '引导状态接口未就绪，请重启应用',
  IsSummarySheetOn: '汇总表设置接口未就绪，请重启应用',
  SetSummarySheetOn: '汇总表设置接口未就绪，请重启应用',
  IsSummaryByCategoryOn: '汇总表设置接口未就绪，请重启应用',
  SetSummaryByCategoryOn: '汇总表设置接口未就绪，请重启应用',
  GetKindLayouts: '排版设置接口未就绪，请重启应用',
  SetKindLayouts: '排版设置接口未就绪，请重启应用',
  GetExportNameTemplate: '命名规则接口未就绪，请重启应用',
  SetExportNameTemplate: '命名规则接口未就绪，请重启应用',
  CheckAppUpdate: '检查更新接口未就绪，请重启应用',
  OpenPrintHistory: '打印记录接口未就绪，请重启应用',
  LookupPrintHistory: '打印记录接口未就绪，请重启应用',
  ListPrintHistory: '打印记录接口未就绪，请重启应用',
  RemovePrintHistoryEntry: '打印记录接口未就绪，请重启应用',
  ClearPrintHistory: '打印记录接口未就绪，请重启应用',
  StartAppUpdate: '启动更新接口未就绪，请重启应用',
};

const HTTP_URL = /^https?:\/\//i;

/**
 * Builds `apis` from the bridge module: one wrapper per bound operation under its own name, and the
 * host wrappers (onEvent, onFileDrop, onOpenPaths, window operations) under lower camel case names.
 */
export function createApis(bridge) {
  const apis = {};
  for (const name of PLAIN_OPERATIONS) {
    apis[name] = (...args) => bridge.bridgeReady.then(() => bridge.callOperation(name, ...args));
  }
  for (const [name, message] of Object.entries(GUARDED_MESSAGES)) {
    apis[name] = (...args) =>
      bridge.bridgeReady.then(() => {
        if (!bridge.hasOperation(name)) throw new Error(message);
        return bridge.callOperation(name, ...args);
      });
  }

  const win = bridge.hostWindow;
  Object.assign(apis, {
    // A loaded file's bytes by its backend id, read only when the page needs them.
    readInvoiceFile: (id) => bridge.bridgeReady.then(() => bridge.readInvoiceFile(id)),
    onEvent: (name, handler) => bridge.onBackendEvent(name, handler),
    // The host reports every drop on the window, so the drop-target flag has nothing to select.
    onFileDrop: (handler, _useDropTarget = false) => bridge.onHostFileDrop(handler),
    // Paths the program was started with, or that a later start handed over.
    onOpenPaths: (handler) => bridge.onHostOpenPaths(handler),
    setAlwaysOnTop: (flag) => win.setAlwaysOnTop(Boolean(flag)),
    toggleMaximise: () => win.toggleMaximise(),
    isMaximised: () => Promise.resolve(win.isMaximised()).then(Boolean),
    minimiseWindow: () => win.minimiseWindow(),
    startWindowDrag: () => win.startWindowDrag(),
    openExternalUrl: (url) => {
      // Only web addresses leave the page; anything else could start a local program.
      if (!HTTP_URL.test(String(url))) {
        console.error('[window] 拒绝打开非网页地址:', url);
        return;
      }
      win.openExternalUrl(String(url));
    },
    quitApp: () => win.quitApp(),
  });
  return apis;
}
