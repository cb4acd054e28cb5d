// A stand-in for pdf.js and queue items for the page-information and recognition tests.
import { vi } from 'vitest';
import { createQueueItem } from '../../src/queue/queue-model.js';

// A stand-in for pdf.js: documents are described by their bytes' first byte.
export function fakeRenderer({ pages = [], texts = [], openError = null, pageErrors = new Set() } = {}) {
  const destroyed = [];
  const renderer = {
    openDocument: vi.fn(async () => {
      if (openError) throw new Error(openError);
      const doc = {
        numPages: pages.length,
        getPage: async (n) => {
          if (pageErrors.has(n)) throw new Error(`page ${n} broken`);
          return {
            getViewport: ({ scale }) => ({ width: pages[n - 1][0] * scale, height: pages[n - 1][1] * scale }),
            getTextContent: async () => ({ items: (texts[n - 1] ?? []).map((str) => ({ str })) }),
          };
        },
        destroy: () => destroyed.push(doc),
      };
      return doc;
    }),
  };
  return { deps: { getPdfRenderer: async () => renderer }, renderer, destroyed };
}

export function pdfItem(name = 'a.pdf') {
  return createQueueItem(new File(['%PDF'], name, { type: 'application/pdf' }), `backend-${name}`);
}
