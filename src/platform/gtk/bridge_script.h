// The page side of the command channel, injected into every page of ours before its own scripts.
// It is a user script, so the policy needs no 'unsafe-inline' for it.
#pragma once

namespace brivel {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__BRIVEL__) return;
  const handler = window.webkit.messageHandlers.brivel;
  const text = (e) => (e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const post = (msg) => {
    try {
      return handler.postMessage(JSON.stringify(msg));
    } catch (e) {
      return Promise.reject(text(e));
    }
  };
  const quiet = (p) => { Promise.resolve(p).catch(() => {}); };
  const listeners = new Map();
  let next = 1;
  let ready = false;
  const bridge = {
    invoke(name, args) {
      return Promise.resolve(post({ k: 'invoke', name: String(name), args: args === undefined ? {} : args }))
        .then((reply) => JSON.parse(reply), (e) => { throw text(e); });
    },
    listen(event, handler) {
      const id = next++;
      listeners.set(id, { event: String(event), handler });
      // The core holds this page's events until it listens. The views subscribe together when they
      // mount, so once the task that made the first subscription is over, all of them are in place.
      if (!ready) {
        ready = true;
        setTimeout(() => quiet(post({ k: 'ready' })), 0);
      }
      return id;
    },
    unlisten(id) { listeners.delete(id); },
    emitTo(label, event, payload) {
      quiet(post({ k: 'emit', label: String(label), event: String(event), payload: payload === undefined ? null : payload }));
    },
    openUrl(url) { quiet(post({ k: 'open', url: String(url) })); },
    startDragging() { quiet(post({ k: 'drag' })); },
    toggleMaximize() { quiet(post({ k: 'maximize' })); },
  };
  // The core delivers events through this; one failing handler must not stop the others.
  Object.defineProperty(bridge, '__deliver', {
    value(event, payload) {
      for (const l of [...listeners.values()]) {
        if (l.event !== event) continue;
        try { l.handler(payload); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
  });
  Object.defineProperty(window, '__BRIVEL__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
)JS";

// Clicks on links that open a new window (or Ctrl/Shift clicks) go to the system's handler for
// http, https, mailto and tel; everything else stays with the web view.
inline constexpr const char* kLinkScript = R"JS((() => {
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((n) => n instanceof Element && n.tagName.toUpperCase() === 'A');
    if (!a) return;
    const href = a.getAttribute('href');
    if (!href) return;
    const base = a.ownerDocument.querySelector('base');
    const target = a.hasAttribute('target') ? a.getAttribute('target') : base ? base.getAttribute('target') : null;
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(href, a.baseURI); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    window.__BRIVEL__.openUrl(url.href);
  });
})();
)JS";

}  // namespace brivel
