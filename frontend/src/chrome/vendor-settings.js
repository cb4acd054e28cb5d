// Vendor details fixed at build time. Override them for a branded build with the environment
// variables XH_VENDOR_WEBSITE and XH_SERVICE_CONTACT (JSON list of {label, value}) when running
// `npm run build`; vite.config.js injects them.

/* global __XH_VENDOR_WEBSITE__, __XH_SERVICE_CONTACT__ */
export const VENDOR_WEBSITE = typeof __XH_VENDOR_WEBSITE__ === 'string' ? __XH_VENDOR_WEBSITE__ : 'https://www.example.com/';

export const SERVICE_CONTACT = Array.isArray(typeof __XH_SERVICE_CONTACT__ === 'undefined' ? null : __XH_SERVICE_CONTACT__)
  ? __XH_SERVICE_CONTACT__
  : [
      { label: '服务时间', value: '工作日 9:00-18:00' },
      { label: '客服邮箱', value: 'support@example.com' },
    ];
