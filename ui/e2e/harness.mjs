// Shared browser-test harness: serves the built page from ui/dist on 127.0.0.1 and drives Debian's
// Chromium through playwright-core.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const defaultDist = fileURLToPath(new URL('../dist/', import.meta.url));
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.json': 'application/json',
};

// `pages` maps a request path to { file, edit(text) }: that file of the build, changed on the way out.
export async function serveDist({ dist = defaultDist, pages = {} } = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    // The browser asks for a favicon by itself; the page never does.
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const page = pages[url.pathname];
    const rel = page ? page.file : normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, '') || 'index.html';
    try {
      let body = await readFile(join(dist, rel));
      if (page) body = page.edit(body.toString());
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

export async function launchBrowser() {
  // playwright gives every launch a fresh temporary profile of its own.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    headless: true,
  });
}

// The test double of the application's injected bridge, installed before the page loads. It records
// every command in window.__calls, answers from window.__responses (a value, or a function of the
// arguments; undefined answers null), and window.__emit(event, payload) delivers an event to the
// listeners the page has added (their events in window.__listening).
export const bridgeDouble = `
(() => {
  const listeners = new Map();
  let next = 1;
  window.__calls = [];
  window.__emitted = [];
  window.__listening = [];
  window.__opened = [];
  window.__window = [];
  window.__responses = window.__responses || {};
  window.__BRIVEL__ = {
    invoke(name, args) {
      window.__calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      const r = window.__responses[name];
      try {
        const value = typeof r === 'function' ? r(args) : r;
        return Promise.resolve(value === undefined ? null : value);
      } catch (e) {
        return Promise.reject(String(e && e.message ? e.message : e));
      }
    },
    listen(event, handler) { const id = next++; listeners.set(id, { event, handler }); window.__listening.push(event); return id; },
    unlisten(id) { listeners.delete(id); },
    emitTo(label, event, payload) { window.__emitted.push({ label, event, payload }); },
    openUrl(url) { window.__opened.push(url); },
    startDragging() { window.__window.push('startDragging'); },
    toggleMaximize() { window.__window.push('toggleMaximize'); },
  };
  window.__emit = (event, payload) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
  };
})();
`;

// Opens a page and collects console errors and page errors.
export async function openPage(browser, url, { inApp = false } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  if (inApp) await page.addInitScript(bridgeDouble);
  await page.goto(url);
  return { page, errors };
}

// Serves the built page and starts a browser for one test file; `use` receives both once ready,
// and both are closed after the file's tests.
export function withServedPage(use) {
  let server;
  let browser;
  before(async () => {
    server = await serveDist();
    browser = await launchBrowser();
    use(server, browser);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
}
