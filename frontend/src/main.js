// Page entry: starts the page against the host bridge.
import './styles/main.css';
import pdfWorkerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import * as bridge from './bridge.js';
import { startPage } from './page/startup.js';

const pageContext = startPage({ bridge, pdfWorkerUrl });

// Read-only window for the end-to-end tests: they drive the page through its own services,
// never through a second channel to the host.
Object.defineProperty(window, 'xhPage', {
  value: Object.freeze({
    state: pageContext.state,
    services: pageContext.services,
    elements: pageContext.elements,
  }),
});
