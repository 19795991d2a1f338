import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import preact from '@preact/preset-vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const pictures = fileURLToPath(new URL('./assets', import.meta.url));

// The pictures of the asset set go into every build under hashed names, also
// those no screen imports yet, so the embedded table is the same set each time.
function allPictures(): Plugin {
  return {
    name: 'zuvi-all-pictures',
    apply: 'build',
    buildStart() {
      for (const file of readdirSync(pictures).sort()) {
        if (file.startsWith('.')) continue;
        const source = readFileSync(`${pictures}/${file}`);
        this.emitFile({ type: 'asset', name: file, originalFileName: `assets/${file}`, source });
      }
    },
  };
}

export default defineConfig({
  plugins: [preact(), allPictures()],
  base: '/',
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset is a file of its own: the policy and the embedded table expect files, not data URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      // jsPDF imports these on demand for HTML and SVG input only, which the page never draws.
      external: ['html2canvas', 'dompurify', 'canvg'],
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
  },
});
