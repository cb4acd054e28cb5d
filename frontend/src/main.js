// Page entry: connects the one bridge to the host and starts the page against it.
import './styles/main.css';
import pdfWorkerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import { createBridge } from './bridge.js';
import { startPage } from './page/startup.js';
import { exposeTestHooks } from './page/test-hooks.js';

const bridge = createBridge();
const page = startPage({ bridge, pdfWorkerUrl });
bridge.bridgeReady.then(
  () => exposeTestHooks(window, bridge, page),
  () => {},
);
