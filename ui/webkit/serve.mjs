// Serves the built page from ui/dist on 127.0.0.1 for WebKitGTK. WebDriver has no way to run a
// script before the page's own, so "/app.html" is the page with the bridge double of the browser
// tests placed in front of it: the page then runs as inside the application.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bridgeDouble } from '../e2e/harness.mjs';

// BRIVEL_PAGE_DIST serves another build of the page (a benchmark comparing two versions).
const dist = process.env.BRIVEL_PAGE_DIST ?? fileURLToPath(new URL('../dist/', import.meta.url));
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.json': 'application/json',
};

export async function servePage() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const inApp = url.pathname === '/app.html';
    const rel = inApp ? 'index.html' : normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, '') || 'index.html';
    try {
      let body = await readFile(join(dist, rel));
      if (inApp) body = body.toString().replace('<head>', `<head><script>${bridgeDouble}</script>`);
      res.writeHead(200, { 'content-type': types[extname(rel)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}
