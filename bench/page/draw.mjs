// Times what a user waits for in the main window: a paste, then "Score text" until the reading and
// its flags are drawn; a dropped file (the core's `dropped-text` event) until drawn; and the pointer
// over a flag mark until the mark and its row are lit. Prints the resident memory of WebKitGTK's web
// process after the longest reading. Runs the built page as inside the application (the bridge
// double of the browser tests) in WebKitGTK (the program's engine, through WebKitWebDriver) and in
// Chromium beside it. Prints figures; asserts nothing.
// Usage: node bench/page/draw.mjs [--runs N] [--big-runs N] [--only webkit|chromium] [--max BYTES]
//        [--label corpus|generated|one-line|flagged|sentence]
// (after scripts/build.sh; BRIVEL_PAGE_DIST=<folder> times another build of the page)
import { cpus, loadavg } from 'node:os';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { buildScoringBundle, loadInNode, requireUi } from '../scoring/build.mjs';
import { servePage } from '../../ui/webkit/serve.mjs';
import { startWebKit } from '../../ui/webkit/driver.mjs';

const argv = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const RUNS = Number(opt('runs', 5));
// Texts of a megabyte and more take seconds each; fewer runs of them.
const BIG_RUNS = Number(opt('big-runs', 3));
const ONLY = opt('only', '');
const MAX = Number(opt('max', 5_000_000));
const LABEL = opt('label', '');
const SIZES = [40_000, 256_000, 1_000_000, 5_000_000].filter((n) => n <= MAX);
const BIG = 1_000_000;

// Runs in the page. Pastes `text` (as the paste event leaves it: the box's value and an input
// event), presses "Score text" and waits until the new text is shown with its flags and a frame has
// been drawn. Returns the times in ms of: the paste drawn, the reading in the document, and drawn.
async function pasteAndScore(text, prefix) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const box = document.querySelector('.paste textarea');
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  const t0 = performance.now();
  setValue.call(box, prefix + text);
  box.dispatchEvent(new Event('input', { bubbles: true }));
  await frame();
  const t1 = performance.now();
  const shown = () => {
    const first = document.querySelector('.doc-text .hl-part');
    return !!first && (first.textContent ?? '').startsWith(prefix) && document.querySelector('.flags li') !== null;
  };
  const inDocument = new Promise((resolve) => {
    const obs = new MutationObserver(() => {
      if (shown()) {
        obs.disconnect();
        resolve(performance.now());
      }
    });
    obs.observe(document.querySelector('.doc'), { childList: true, subtree: true, characterData: true });
  });
  [...document.querySelectorAll('.paste-actions button')].find((b) => b.textContent === 'Score text').click();
  const t2 = await inDocument;
  void document.body.offsetHeight;
  await frame();
  const t3 = performance.now();
  return { paste: t1 - t0, toDocument: t2 - t1, scoreToDrawn: t3 - t1, marks: document.querySelectorAll('mark').length, rows: document.querySelectorAll('.flags li').length };
}

// Runs in the page: delivers `text` as the core delivers a dropped file's text and waits until it
// is shown with its flags and a frame has been drawn. Returns the time in ms.
async function dropAndShow(text, prefix, label) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const shown = () => {
    const first = document.querySelector('.doc-text .hl-part');
    return !!first && (first.textContent ?? '').startsWith(prefix) && document.querySelector('.flags li') !== null;
  };
  const inDocument = new Promise((resolve) => {
    const obs = new MutationObserver(() => {
      if (shown()) {
        obs.disconnect();
        resolve();
      }
    });
    obs.observe(document.querySelector('.doc'), { childList: true, subtree: true, characterData: true });
  });
  await frame();
  const t0 = performance.now();
  window.__emit('dropped-text', { kind: 'text', text: prefix + text, label });
  await inDocument;
  void document.body.offsetHeight;
  await frame();
  return { toDrawn: performance.now() - t0, rows: document.querySelectorAll('.flags li').length };
}

// Runs in the page: arms a probe that times, for the next pointer entry into an element matching
// `selector`, from the event's time stamp until (with `waitOn`) the element carries "on" and a
// frame has been drawn. Without `waitOn` it gives the floor: the input path and one frame.
function armHoverProbe(selector, waitOn) {
  const w = window;
  w.__hover = null;
  w.__probe = { selector, waitOn };
  if (w.__probeArmed) return;
  w.__probeArmed = true;
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  document.addEventListener(
    'mouseover',
    (e) => {
      const el = e.target.closest?.(w.__probe.selector);
      if (!el || w.__hover) return;
      const start = e.timeStamp;
      w.__hover = { pending: true };
      const done = () => frame().then(() => (w.__hover = { ms: performance.now() - start }));
      if (!w.__probe.waitOn || el.classList.contains('on')) return void done();
      const obs = new MutationObserver(() => {
        if (el.classList.contains('on')) {
          obs.disconnect();
          done();
        }
      });
      obs.observe(el, { attributes: true, attributeFilter: ['class'] });
    },
    { capture: true },
  );
}

// Scrolls the mark at `at` (0 to 1 through the text) into the middle of the document pane and
// returns a viewport point on it, or null.
async function markPoint(at) {
  const marks = document.querySelectorAll('.doc-text mark');
  const m = marks[Math.min(marks.length - 1, Math.floor(at * marks.length))];
  if (!m) return null;
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // Parts laid out on the way in can move the mark; scroll again once they have.
  for (let i = 0; i < 3; i++) {
    m.scrollIntoView({ block: 'center' });
    await frame();
  }
  // A piece of a long mark is taller than the pane: the first of its lines in view.
  const pane = document.querySelector('.doc-text').getBoundingClientRect();
  const r = [...m.getClientRects()].find((q) => q.width > 0 && q.top >= pane.top && q.bottom <= pane.bottom);
  return r ? { x: Math.round(r.left + Math.min(8, r.width / 2)), y: Math.round(r.top + r.height / 2) } : null;
}

function corpusText(base, bytes) {
  const encoder = new TextEncoder();
  let t = '';
  while (encoder.encode(t).length < bytes) t += base;
  let used = 0;
  let end = 0;
  for (const ch of t) {
    const n = encoder.encode(ch).length;
    if (used + n > bytes) break;
    used += n;
    end += ch.length;
  }
  return t.slice(0, end);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => x.toFixed(0).padStart(6);

// `engine` gives: load(url), run(fn, ...args), hoverAt(point), close().
async function measureEngine(name, engine, origin, texts) {
  await engine.load(`${origin}/app.html`);
  await engine.run(() => new Promise((resolve) => {
    const poll = () => (document.querySelector('.seg button') ? resolve() : setTimeout(poll, 20));
    poll();
  }));
  await engine.run(() => [...document.querySelectorAll('.seg button')].find((b) => b.textContent === 'Paste / drop').click());
  const flagCount = () => engine.run(() => document.querySelectorAll('.doc-head p')[1]?.textContent ?? '');
  for (const { bytes, label, text, dropOnly } of texts) {
    const runs = bytes >= BIG ? BIG_RUNS : RUNS;
    if (dropOnly) {
      const drops = [];
      for (let r = 0; r <= runs; r++) drops.push(await engine.run(dropAndShow, text, `Drop ${bytes}-${r}.\n`, `dropped-${r}.txt`));
      drops.shift();
      console.log(
        `${name.padEnd(8)} ${String(bytes).padStart(7)} bytes ${label.padEnd(9)}  ${await flagCount()}; drawn ${await engine.run(() => document.querySelectorAll('mark').length)} marks\n` +
          `${''.padEnd(8)}   dropped file to drawn median ${fmt(median(drops.map((x) => x.toDrawn)))} ms  min ${fmt(Math.min(...drops.map((x) => x.toDrawn)))} ms  runs ${drops.map((x) => x.toDrawn.toFixed(0)).join(' ')}`,
      );
      continue;
    }
    const rows = [];
    // One warm-up run, then the timed ones; each run shows a text that differs from the last.
    for (let r = 0; r <= runs; r++) {
      const res = await engine.run(pasteAndScore, text, `Run ${bytes}-${r}.\n`);
      if (r > 0) rows.push(res);
    }
    const last = rows[rows.length - 1];
    console.log(
      `${name.padEnd(8)} ${String(bytes).padStart(7)} bytes ${label.padEnd(9)}  ${await flagCount()}; drawn ${last.marks} marks, ${last.rows} rows\n` +
        `${''.padEnd(8)}   paste ${fmt(median(rows.map((x) => x.paste)))} ms  "Score text" to drawn median ${fmt(median(rows.map((x) => x.scoreToDrawn)))} ms ` +
        `(reading in the document ${fmt(median(rows.map((x) => x.toDocument)))} ms)  min ${fmt(Math.min(...rows.map((x) => x.scoreToDrawn)))} ms  runs ${rows.map((x) => x.scoreToDrawn.toFixed(0)).join(' ')}`,
    );
    if (bytes < BIG) continue;
    const drops = [];
    for (let r = 0; r < runs; r++) drops.push(await engine.run(dropAndShow, text, `Drop ${bytes}-${r}.\n`, `dropped-${r}.txt`));
    console.log(
      `${''.padEnd(8)}   dropped file to drawn median ${fmt(median(drops.map((x) => x.toDrawn)))} ms  min ${fmt(Math.min(...drops.map((x) => x.toDrawn)))} ms  runs ${drops.map((x) => x.toDrawn.toFixed(0)).join(' ')}`,
    );
  }
  // Hover with the last reading shown: over marks through the text, then over the pane's head,
  // which changes nothing, for the floor of the input path and one frame.
  const timeHovers = async (selector, waitOn, pointFor) => {
    await engine.run(armHoverProbe, selector, waitOn);
    const times = [];
    for (let k = 0; k <= RUNS; k++) {
      const p = await pointFor(k);
      if (!p) continue;
      await engine.run(() => (window.__hover = null));
      await engine.hoverAt({ x: p.x, y: p.y });
      for (let i = 0; i < 200; i++) {
        const h = await engine.run(() => window.__hover);
        if (h && 'ms' in h) {
          times.push(h.ms);
          break;
        }
        await new Promise((r) => setTimeout(r, 10));
      }
      // Off again, onto the side panel.
      await engine.hoverAt({ x: 5, y: 400 });
    }
    if (times.length > 1) times.shift();
    return times;
  };
  const hovers = await timeHovers('mark', true, (k) => engine.run(markPoint, k / (RUNS + 1)));
  const floor = await timeHovers('.doc-head p', false, () =>
    engine.run(() => {
      const r = document.querySelector('.doc-head p').getBoundingClientRect();
      return { x: Math.round(r.left + 5), y: Math.round(r.top + r.height / 2) };
    }),
  );
  const last = texts[texts.length - 1];
  console.log(
    `${name.padEnd(8)} hover over a mark, ${last.bytes} bytes ${last.label} shown: ` +
      (hovers.length ? `median ${fmt(median(hovers))} ms  max ${fmt(Math.max(...hovers))} ms  (${hovers.length} marks)` : 'no answer seen') +
      (floor.length ? `;  floor (pointer onto plain text, one frame) median ${fmt(median(floor))} ms` : ''),
  );
  if (engine.memory) {
    // Settled: what the page holds, not what scoring briefly took.
    await new Promise((r) => setTimeout(r, 3000));
    console.log(`${name.padEnd(8)} web process after the ${last.bytes} bytes reading: ${engine.memory()}`);
  }
}

// Resident and peak memory of the WebKitGTK web processes under the driver process `root`.
function webProcessMemory(root) {
  const parent = new Map();
  const command = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      parent.set(pid, /^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))?.[1]);
      command.set(pid, readFileSync(`/proc/${pid}/cmdline`, 'latin1'));
    } catch {
      // gone
    }
  }
  const under = (pid) => {
    for (let p = pid, hops = 0; p && p !== '0' && hops < 20; p = parent.get(p), hops++) if (p === String(root)) return true;
    return false;
  };
  const out = [];
  for (const [pid, cmd] of command) {
    if (!cmd.includes('WebKitWebProcess') || !under(pid)) continue;
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'latin1');
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
      out.push(`resident ${(kb('VmRSS') / 1024).toFixed(0)} MB, peak ${(kb('VmHWM') / 1024).toFixed(0)} MB`);
    } catch {
      // gone
    }
  }
  return out.join('; ') || 'no web process found';
}

console.log(`machine: ${cpus().length} cpus, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
const { outDir } = await buildScoringBundle();
const api = await loadInNode(outDir);
const corpus = await api.loadHospitalityCorpus();
rmSync(outDir, { recursive: true, force: true });
const joined = (records) => records.map((r) => r.text).join('\n\n') + '\n\n';
const base = joined(corpus);
// The generated half of the corpus alone gives the most flags per kilobyte.
const generated = joined(corpus.filter((r) => r.truth === 'ai'));
// Only the sentences the scorer flags in the generated half, back to back: as many flags per
// megabyte as a long generated report gets (about 46,000 in 5 MB).
const flagged = (() => {
  const quotes = api.scoreTyped(generated, undefined, null).flags.map((f) => f.text);
  const paras = [];
  for (let i = 0; i < quotes.length; i += 4) paras.push(quotes.slice(i, i + 4).join(' '));
  return paras.join('\n\n') + '\n\n';
})();
// The flag-dense text comes last, so the hover and the memory figures are taken with the most
// flags shown.
const texts = [
  ...SIZES.map((bytes) => ({ bytes, label: 'corpus', text: corpusText(base, bytes) })),
  { bytes: 256_000, label: 'generated', text: corpusText(generated, 256_000) },
  ...(MAX >= 5_000_000 ? [{ bytes: 5_000_000, label: 'flagged', text: corpusText(flagged, 5_000_000) }] : []),
].filter((t) => !LABEL || t.label === LABEL);
// The flagged sentences again, all on one line: a long text without line breaks. Timed in a window
// of its own, after the others, so their figures (memory above all) stay comparable across builds.
const oneLine = [
  ...(MAX >= 5_000_000 ? [{ bytes: 5_000_000, label: 'one-line', text: corpusText(flagged.replace(/\s*\n\s*/g, ' '), 5_000_000) }] : []),
].filter((t) => !LABEL || t.label === LABEL);
// One flagged sentence of 1 MB and of 5 MB: the flagged phrases without their sentence ends, joined
// by " and moreover …", with one full stop at the end. Each in a window of its own, so the hover
// and the memory figures are its own. Timed as dropped files (one warm-up drop, then the timed
// ones): a text box given a line of megabytes holds the page for tens of seconds, as a bare text
// box does, which is the engine's cost and not the reading's.
const phrases = flagged
  .split(/\s+/)
  .join(' ')
  .replace(/[.!?]+(\s|$)/g, ' and moreover … ')
  .replace(/[.!?]/g, '');
const oneSentence = (bytes) => `${corpusText(phrases, bytes - 1).replace(/\s*(and moreover …\s*)?\S*$/, '')}.`;
const sentences = [1_000_000, 5_000_000]
  .filter((n) => n <= MAX)
  .map((bytes) => [{ bytes, label: 'sentence', text: oneSentence(bytes), dropOnly: true }])
  .filter((list) => !LABEL || list[0].label === LABEL);
const runs = [texts, oneLine, ...sentences].filter((list) => list.length > 0);
const server = await servePage();
try {
  if (ONLY !== 'chromium') {
    const webkit = await startWebKit();
    try {
      for (const list of runs) {
        const s = await webkit.newSession({ width: 1100, height: 760 });
        await s.wd('POST', '/timeouts', { script: 600_000 });
        console.log(`WebKitGTK ${s.version}`);
        await measureEngine('webkit', {
          load: (url) => s.open(url),
          run: (fn, ...args) => s.execAsync(fn, ...args),
          hoverAt: (p) => s.hover(p),
          memory: () => webProcessMemory(webkit.pid),
        }, server.origin, list);
        await s.close();
      }
    } finally {
      await webkit.close();
    }
  }
  if (ONLY !== 'webkit') {
    const { chromium } = requireUi('playwright-core');
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    try {
      for (const list of runs) {
        const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
        console.log(`Chromium ${browser.version()}`);
        await measureEngine('chromium', {
          load: (url) => page.goto(url),
          run: (fn, ...args) => page.evaluate(([src, a]) => (0, eval)(`(${src})`)(...a), [fn.toString(), args]),
          hoverAt: (p) => page.mouse.move(p.x, p.y),
        }, server.origin, list);
        await page.close();
      }
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.close();
}
console.log(`load average after: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
