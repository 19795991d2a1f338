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

// The files the lock screen draws with: asked for while the page's script
// loads, not once the screen has been laid out, so that its first picture is
// drawn with them rather than redrawn when they come.
const lockScreenFiles: Record<string, { as: string; type?: string }> = {
  'ibm-plex-sans-latin-400-normal.woff2': { as: 'font', type: 'font/woff2' },
  'ibm-plex-sans-latin-600-normal.woff2': { as: 'font', type: 'font/woff2' },
  'ibm-plex-sans-latin-700-normal.woff2': { as: 'font', type: 'font/woff2' },
  'logo-wordmark.webp': { as: 'image' },
};

// WebKit draws nothing before a render-blocking script has run, so the entry
// (which Vite writes back without its blocking attribute) is marked so: its
// first picture is a whole lock screen, not an empty page.
function firstScreen(): Plugin {
  return {
    name: 'zuvi-first-screen',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml(html, ctx) {
      const entry = /<script type="module" (?![^>]*blocking=)/;
      if (!entry.test(html)) throw new Error('index.html: no module script to mark render-blocking');
      const tags = Object.entries(lockScreenFiles).map(([name, kind]) => {
        const file = Object.values(ctx.bundle ?? {}).find(
          (out) => out.type === 'asset' && out.names.some((n) => n.split('/').pop() === name),
        );
        if (!file) throw new Error(`lock screen file ${name} is not in the build`);
        const crossorigin = kind.as === 'font' ? { crossorigin: true } : {};
        return { tag: 'link', attrs: { rel: 'preload', href: `/${file.fileName}`, ...kind, ...crossorigin }, injectTo: 'head' as const };
      });
      return { html: html.replace(entry, '<script type="module" blocking="render" '), tags };
    },
  };
}

export default defineConfig({
  plugins: [preact(), allPictures(), firstScreen()],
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
