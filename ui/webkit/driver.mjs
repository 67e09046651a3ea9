// Drives WebKitGTK, the engine the program shows its page in, through Debian's WebKitWebDriver and
// the MiniBrowser that ships with the same library. Each start gets its own Xvfb display, a private
// D-Bus session and a throw-away home, so nothing touches the user's desktop or files.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export const KEY = { Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', Shift: '\uE008', Control: '\uE009' };

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts Xvfb on a display it picks itself and resolves with the display name.
function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    xvfb.on('error', reject);
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
    xvfb.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ display: `:${out.trim()}`, process: xvfb });
    });
  });
}

// Ends a child; with `group`, every process of the group it leads (the driver's D-Bus session,
// the browser and its web processes), which would otherwise outlive the session's runner.
function stop(child, { group = false } = {}) {
  const signal = (sig) => {
    try {
      if (group) process.kill(-child.pid, sig);
      else child.kill(sig);
    } catch {
      // already gone
    }
  };
  if (!child) return Promise.resolve();
  if (child.exitCode !== null || child.signalCode !== null) {
    if (group) signal('SIGTERM');
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    child.once('exit', () => {
      if (group) signal('SIGTERM');
      resolve();
    });
    signal('SIGTERM');
    setTimeout(() => signal('SIGKILL'), 3000).unref();
  });
}

// Starts Xvfb and WebKitWebDriver; `close` ends both and removes the temporary home.
export async function startWebKit() {
  const home = mkdtempSync(join(tmpdir(), 'brivel-webkit-'));
  const { display, process: xvfb } = await startXvfb();
  const port = await freePort();
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_RUNTIME_DIR: home,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
  };
  delete env.WAYLAND_DISPLAY;
  const driver = spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`], { env, stdio: 'ignore', detached: true });
  // A run that ends without close() (an uncaught error) still takes its browser and display down.
  const endAll = () => {
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    xvfb.kill('SIGKILL');
  };
  process.once('exit', endAll);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      // not listening yet
    }
    if (i > 200 || driver.exitCode !== null) {
      await stop(driver, { group: true });
      await stop(xvfb);
      throw new Error('WebKitWebDriver did not start');
    }
    await sleep(50);
  }
  return {
    base,
    display,
    // The driver's process; the browser and its web processes descend from it.
    pid: driver.pid,
    newSession: (options) => newSession(base, options),
    async close() {
      process.removeListener('exit', endAll);
      await stop(driver, { group: true });
      await stop(xvfb);
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

async function call(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await r.json();
  if (!r.ok) throw new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message}`);
  return json.value;
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// One MiniBrowser window. `dark` asks for the dark appearance; `width` and `height` size the page's
// viewport (not the window with its toolbar).
async function newSession(base, { dark = false, width = 1100, height = 760 } = {}) {
  const args = ['--automation', '--javascript-can-access-clipboard=true'];
  if (dark) args.push('--dark-mode');
  const created = await call(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args } } },
  });
  const s = `/session/${created.sessionId}`;
  const wd = (method, path, body) => call(base, method, s + path, body);
  const session = {
    version: created.capabilities.browserVersion,
    wd,
    async open(url) {
      await wd('POST', '/url', { url });
    },
    // Runs `fn` (a function or its source) in the page with `args`; its result comes back as JSON.
    exec(fn, ...args) {
      return wd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments)`, args });
    },
    // Like exec, for a function that returns a promise.
    execAsync(fn, ...args) {
      const script = `const done = arguments[arguments.length - 1];
        Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
          .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.stack || e) }));`;
      return wd('POST', '/execute/async', { script, args }).then((r) => {
        if (r && 'err' in r) throw new Error(r.err);
        return r?.ok;
      });
    },
    async waitFor(fn, { timeout = 60_000, args = [] } = {}) {
      const until = Date.now() + timeout;
      for (;;) {
        const v = await session.exec(fn, ...args);
        if (v) return v;
        if (Date.now() > until) throw new Error(`timed out waiting for ${fn}`);
        await sleep(50);
      }
    },
    async find(css) {
      const el = await wd('POST', '/element', { using: 'css selector', value: css });
      return el[ELEMENT];
    },
    async click(css) {
      await wd('POST', `/element/${await session.find(css)}/click`, {});
    },
    // Clicks the button whose text is exactly `name` (inside `scope`, a selector, when given).
    async clickButton(name, scope = 'body') {
      const el = await wd('POST', '/element', {
        using: 'xpath',
        value: `//*[${xpathScope(scope)}]//button[normalize-space(.)=${xpathString(name)}]`,
      });
      await wd('POST', `/element/${el[ELEMENT]}/click`, {});
    },
    async typeInto(css, text) {
      await wd('POST', `/element/${await session.find(css)}/value`, { text });
    },
    // Real key presses to whatever has focus; `keys` are KEY values or characters.
    async press(...keys) {
      const actions = keys.flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]);
      await wd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
    },
    async chord(modifier, key) {
      const actions = [
        { type: 'keyDown', value: modifier },
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
        { type: 'keyUp', value: modifier },
      ];
      await wd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
    },
    // Moves the real pointer to the centre of the element, or to a point of the viewport.
    async hover(target) {
      if (typeof target === 'string') {
        await session.exec((css) => document.querySelector(css).scrollIntoView({ block: 'nearest' }), target);
      }
      const move =
        typeof target === 'string'
          ? { type: 'pointerMove', duration: 0, origin: { [ELEMENT]: await session.find(target) }, x: 0, y: 0 }
          : { type: 'pointerMove', duration: 0, origin: 'viewport', x: target.x, y: target.y };
      await wd('POST', '/actions', {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [move] }],
      });
    },
    async mouseClick(x, y) {
      await wd('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', duration: 0, origin: 'viewport', x, y },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ],
      });
    },
    // The page's viewport as PNG bytes; written to `path` when given.
    async screenshot(path) {
      const png = Buffer.from(await wd('GET', '/screenshot'), 'base64');
      if (path) writeFileSync(path, png);
      return png;
    },
    async resizeViewport(w, h) {
      // The window rect includes the browser's own toolbar; correct by what the page reports.
      await wd('POST', '/window/rect', { width: w, height: h });
      const [iw, ih] = await session.exec(() => [innerWidth, innerHeight]);
      if (iw !== w || ih !== h) await wd('POST', '/window/rect', { width: w + (w - iw), height: h + (h - ih) });
    },
    async close() {
      await call(base, 'DELETE', s).catch(() => {});
    },
  };
  await session.resizeViewport(width, height);
  return session;
}

function xpathString(s) {
  if (!s.includes('"')) return `"${s}"`;
  return `concat(${s.split('"').map((p) => `"${p}"`).join(', \'"\', ')})`;
}

// Only simple class selectors (".about-dialog") or "body" are needed as scopes.
function xpathScope(scope) {
  if (scope === 'body') return 'self::body';
  const m = /^\.([\w-]+)$/.exec(scope);
  if (!m) throw new Error(`unsupported scope ${scope}`);
  return `contains(concat(" ", normalize-space(@class), " "), " ${m[1]} ")`;
}
