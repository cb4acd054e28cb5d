import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join } from 'node:path';
import { createRequire } from 'node:module';
import { defineConfig } from 'vite';

const require = createRequire(import.meta.url);
const pdfjsRoot = dirname(require.resolve('pdfjs-dist/package.json'));

// pdf.js reads these data files at run time; they are served under /pdfjs/ beside the page.
const PDFJS_DATA_DIRS = [
  ['cmaps', 'pdfjs/cmaps'],
  ['standard_fonts', 'pdfjs/standard_fonts'],
];

const DATA_TYPES = { '.bcmap': 'application/octet-stream', '.pfb': 'application/octet-stream', '.ttf': 'font/ttf' };

function pdfjsDataFiles() {
  const files = [];
  for (const [source, target] of PDFJS_DATA_DIRS) {
    const dir = join(pdfjsRoot, source);
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isFile()) files.push({ path, fileName: `${target}/${name}` });
    }
  }
  return files;
}

/** Copies the pdf.js character maps and standard fonts into the build, and serves them in dev. */
function pdfjsDataPlugin() {
  return {
    name: 'xh-pdfjs-data',
    generateBundle() {
      for (const { path, fileName } of pdfjsDataFiles()) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(path) });
      }
    },
    configureServer(server) {
      const byUrl = new Map(pdfjsDataFiles().map((f) => [`/${f.fileName}`, f.path]));
      server.middlewares.use((req, res, next) => {
        const path = byUrl.get((req.url ?? '').split('?')[0]);
        if (!path) return next();
        res.setHeader('Content-Type', DATA_TYPES[extname(path)] ?? 'application/octet-stream');
        res.end(readFileSync(path));
      });
    },
  };
}

function serviceContactSetting() {
  const raw = process.env.XH_SERVICE_CONTACT;
  if (!raw) return undefined;
  const parsed = JSON.parse(raw);
  if (!Array.isArray(parsed)) throw new Error('XH_SERVICE_CONTACT must be a JSON list of {label, value}');
  return parsed;
}

// The page runs inside Qt WebEngine 6.4, whose engine is Chromium 102.
export default defineConfig({
  base: './',
  plugins: [pdfjsDataPlugin()],
  define: {
    __XH_VENDOR_WEBSITE__: JSON.stringify(process.env.XH_VENDOR_WEBSITE ?? null),
    __XH_SERVICE_CONTACT__: JSON.stringify(serviceContactSetting() ?? null),
  },
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.js'],
  },
});
