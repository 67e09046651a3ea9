// Serves the built page from ui/dist on 127.0.0.1 for WebKitGTK. WebDriver has no way to run a
// script before the page's own, so "/app.html" is the page with the bridge double of the browser
// tests placed in front of it: the page then runs as inside the application.
import { fileURLToPath } from 'node:url';
import { bridgeDouble, serveDist } from '../e2e/harness.mjs';

// BRIVEL_PAGE_DIST serves another build of the page (a benchmark comparing two versions).
const dist = process.env.BRIVEL_PAGE_DIST ?? fileURLToPath(new URL('../dist/', import.meta.url));

export function servePage() {
  return serveDist({
    dist,
    pages: { '/app.html': { file: 'index.html', edit: (html) => html.replace('<head>', `<head><script>${bridgeDouble}</script>`) } },
  });
}
