// The scripts our pages get: the command channel's two halves and the link clicks.
#pragma once

namespace brivel {

// The command channel is visible only to scripts of this world. Our pages get the world's script
// in their top frame alone, so no other document (a frame inside our page, or an error page left
// at our address) has anything that reaches the core.
inline constexpr const char* kBridgeWorld = "brivel-bridge";

// How the page and the bridge's world talk: DOM events on the page's document, whose details are
// strings (values that pass between worlds unchanged).
//   page -> world  "brivel-post"   "<id>:<message JSON>"; id 0 wants no answer
//   world -> page  "brivel-reply"  "<id>:v:<result JSON>" or "<id>:e:<error text>"
//   world -> page  "brivel-event"  {"event": name, "payload": value} as JSON

// Runs in the bridge's world: forwards the page's messages to the core and its answers and events
// back. The core calls `__brivelDeliver` in this world; the page cannot reach or replace it.
inline constexpr const char* kBridgeWorldScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.brivel;
  const doc = document;
  const text = (e) => (e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const answer = (detail) => doc.dispatchEvent(new CustomEvent('brivel-reply', { detail }));
  doc.addEventListener('brivel-post', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const colon = d.indexOf(':');
    if (colon < 1) return;
    const id = d.slice(0, colon);
    let reply;
    try {
      reply = handler.postMessage(d.slice(colon + 1));
    } catch (err) {
      reply = Promise.reject(err);
    }
    Promise.resolve(reply).then(
      (value) => { if (id !== '0') answer(id + ':v:' + value); },
      (err) => { if (id !== '0') answer(id + ':e:' + text(err)); });
  });
  Object.defineProperty(window, '__brivelDeliver', {
    value: (message) => { doc.dispatchEvent(new CustomEvent('brivel-event', { detail: String(message) })); },
  });
})();
)JS";

// The page side of the command channel, injected into our pages' top frame before their own
// scripts. It is a user script, so the policy needs no 'unsafe-inline' for it.
inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__BRIVEL__) return;
  const doc = document;
  const text = (e) => (e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const pending = new Map();
  let nextCall = 1;
  // Sent at once: a drag must reach the core while its button press is the last one.
  const send = (id, msg) => {
    doc.dispatchEvent(new CustomEvent('brivel-post', { detail: id + ':' + JSON.stringify(msg) }));
  };
  const call = (msg) =>
    new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        send(id, msg);
      } catch (e) {
        pending.delete(id);
        reject(text(e));
      }
    });
  const quiet = (msg) => { try { send(0, msg); } catch (e) { /* nothing to answer */ } };
  doc.addEventListener('brivel-reply', (e) => {
    const d = String(e.detail);
    const colon = d.indexOf(':');
    const id = Number(d.slice(0, colon));
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    const rest = d.slice(colon + 3);
    if (d.charAt(colon + 1) !== 'v') return p.reject(rest);
    try {
      p.resolve(JSON.parse(rest));
    } catch (err) {
      p.reject(text(err));
    }
  });
  const listeners = new Map();
  let next = 1;
  let ready = false;
  // One failing handler must not stop the others.
  doc.addEventListener('brivel-event', (e) => {
    let m;
    try { m = JSON.parse(String(e.detail)); } catch { return; }
    for (const l of [...listeners.values()]) {
      if (l.event !== m.event) continue;
      try { l.handler(m.payload); } catch (err) { setTimeout(() => { throw err; }); }
    }
  });
  const bridge = {
    invoke(name, args) {
      return call({ k: 'invoke', name: String(name), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const id = next++;
      listeners.set(id, { event: String(event), handler });
      // The core holds this page's events until it listens. The views subscribe together when they
      // mount, so once the task that made the first subscription is over, all of them are in place.
      if (!ready) {
        ready = true;
        setTimeout(() => quiet({ k: 'ready' }), 0);
      }
      return id;
    },
    unlisten(id) { listeners.delete(id); },
    emitTo(label, event, payload) {
      quiet({ k: 'emit', label: String(label), event: String(event), payload: payload === undefined ? null : payload });
    },
    openUrl(url) { quiet({ k: 'open', url: String(url) }); },
    startDragging() { quiet({ k: 'drag' }); },
    toggleMaximize() { quiet({ k: 'maximize' }); },
  };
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
