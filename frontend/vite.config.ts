import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// Output names are fixed so the embedded table and the page's script hash stay
// predictable: one stylesheet, nothing inline, the start page's script
// (index.js) and one script per page loaded later (lazyPages.ts) plus what
// they share.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss()],
  server: { port: 1420, strictPort: true },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
});
