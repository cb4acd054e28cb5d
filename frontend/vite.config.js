import { defineConfig } from 'vite';

// The page runs inside Qt WebEngine 6.4, whose engine is Chromium 102.
export default defineConfig({
  base: './',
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
