// Serves a page build as the native asset scheme does: every known file with
// its media type and the content security policy, "/" as index.html, anything
// else 404.
import { createServer } from 'node:http';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, relative, sep } from 'node:path';

const mediaTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

function filesOf(dir) {
  const table = new Map();
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const full = join(d, name);
      if (statSync(full).isDirectory()) walk(full);
      else table.set(`/${relative(dir, full).split(sep).join('/')}`, readFileSync(full));
    }
  };
  walk(dir);
  return table;
}

/** Starts the server on a free local port; resolves with { origin, close }. */
export async function serveBuild(dist, policy) {
  const table = filesOf(dist);
  const bridges = new Map();
  const server = createServer((req, res) => {
    let path = new URL(req.url ?? '/', 'http://x').pathname;
    const bridge = req.method === 'POST' ? bridges.get(path) : undefined;
    if (bridge) {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', async () => {
        try {
          const reply = await bridge(Buffer.concat(chunks).toString('utf8'));
          res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
          res.end(reply);
        } catch (failure) {
          // The page's postMessage then fails, as the binding's would.
          res.writeHead(500, { 'Content-Type': 'text/plain' });
          res.end(String(failure));
        }
      });
      return;
    }
    if (path === '/') path = '/index.html';
    const body = table.get(path);
    const headers = { 'Content-Security-Policy': policy, 'Cache-Control': 'no-store' };
    if (!body || req.method !== 'GET') {
      res.writeHead(404, { ...headers, 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { ...headers, 'Content-Type': mediaTypes[extname(path)] ?? 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    /**
     * Answers POST `path` with `handle(text)`: a same-origin channel for a
     * page, far cheaper for long replies than a browser binding. Returns the
     * removal.
     */
    bridge(path, handle) {
      bridges.set(path, handle);
      return () => bridges.delete(path);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
