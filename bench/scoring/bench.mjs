// Times a full reading (content type, mask, style check, blend) of a 40,000-byte and a
// 160,000-byte text in Node, in headless Chromium and in WebKitGTK (JavaScriptCore, the engine the
// program's web view runs, driven through WebKitWebDriver), and prints the ratio between them.
// Usage: node bench/scoring/bench.mjs [--only node,chromium,webkit]   (after npm ci in ui/)
import { createServer } from 'node:http';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { buildScoringBundle, loadInNode, requireUi } from './build.mjs';
import { startWebKit } from '../../ui/webkit/driver.mjs';

const onlyAt = process.argv.indexOf('--only');
const ENGINES = onlyAt > 0 ? process.argv[onlyAt + 1].split(',') : ['node', 'chromium', 'webkit'];

// Runs in both Node and the page, so it is passed as source text.
async function measure(api, sizes, runs, warmups) {
  const corpus = await api.loadHospitalityCorpus();
  const base = corpus.map((r) => r.text).join('\n\n') + '\n\n';
  const encoder = new TextEncoder();
  const textOf = (bytes) => {
    let t = '';
    while (encoder.encode(t).length < bytes) t += base;
    // Cut at a character boundary to exactly `bytes` UTF-8 bytes (or just under).
    let used = 0;
    let end = 0;
    for (const ch of t) {
      const n = encoder.encode(ch).length;
      if (used + n > bytes) break;
      used += n;
      end += ch.length;
    }
    return t.slice(0, end);
  };
  // A model answer over the first 1023 tokens, so the blend and its sentence pass run too.
  const modelFor = (text) => {
    const tokens = [];
    const re = /\S+/g;
    for (let m = re.exec(text); m && tokens.length < 1023; m = re.exec(text)) tokens.push({ s: m.index, e: m.index + m[0].length, ll: -1 });
    return { ll: -1, fd: 0, n: tokens.length, ms: 0, tokens, bino: -0.7 };
  };
  const texts = sizes.map(textOf);
  const models = texts.map(modelFor);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const results = {};
  for (const withModel of [false, true]) {
    const times = texts.map(() => []);
    for (let r = 0; r < warmups + runs; r++) {
      // Interleave sizes so load changes hit both alike.
      texts.forEach((text, i) => {
        const t0 = performance.now();
        const reading = api.scoreTyped(text, undefined, withModel ? models[i] : null);
        const dt = performance.now() - t0;
        if (!reading || typeof reading.band !== 'string') throw new Error('no reading');
        if (r >= warmups) times[i].push(dt);
      });
    }
    results[withModel ? 'model' : 'style'] = texts.map((text, i) => ({
      bytes: encoder.encode(text).length,
      median: median(times[i]),
      min: Math.min(...times[i]),
    }));
  }
  return results;
}

const SIZES = [40_000, 160_000];
const RUNS = 31;
const WARMUPS = 5;

const TYPES = { '.js': 'text/javascript', '.html': 'text/html' };

function serve(dir) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname)).replace(/^(\.\.[/\\])+/, '');
    try {
      const body = readFileSync(join(dir, path === '/' ? 'index.html' : path));
      res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function print(env, results) {
  for (const [path, rows] of Object.entries(results)) {
    const [small, large] = rows;
    const label = path === 'style' ? 'no model answer' : 'with a model answer';
    for (const row of rows) {
      console.log(`${env.padEnd(9)} ${label.padEnd(20)} ${String(row.bytes).padStart(7)} bytes  median ${row.median.toFixed(2).padStart(8)} ms  min ${row.min.toFixed(2).padStart(8)} ms`);
    }
    console.log(
      `${env.padEnd(9)} ${label.padEnd(20)} ratio 160k/40k: medians ${(large.median / small.median).toFixed(2)}x, minima ${(large.min / small.min).toFixed(2)}x`,
    );
  }
}

// Other work on the machine moves these figures; print how busy it was.
console.log(`machine: ${cpus().length} cpus, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}, node ${process.version}`);
const { outDir, chunks } = await buildScoringBundle();
console.log('bundle chunks:', chunks.map((c) => `${c.file} (${c.bytes} bytes)`).join(', '));

if (ENGINES.includes('node')) {
  const api = await loadInNode(outDir);
  print('node', await measure(api, SIZES, RUNS, WARMUPS));
}

writeFileSync(join(outDir, 'index.html'), '<!doctype html><meta charset="utf-8"><script type="module" src="/scoring.js"></script>');
const server = await serve(outDir);
const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;
if (ENGINES.includes('webkit')) {
  const webkit = await startWebKit();
  try {
    const s = await webkit.newSession();
    await s.wd('POST', '/timeouts', { script: 600_000 });
    await s.open(pageUrl);
    await s.waitFor(() => globalThis.__brivelScoring !== undefined);
    const results = await s.execAsync(
      (source, sizes, runs, warmups) => (0, eval)(`(${source})`)(globalThis.__brivelScoring, sizes, runs, warmups),
      measure.toString(), SIZES, RUNS, WARMUPS,
    );
    print('webkit', results);
    console.log(`WebKitGTK version ${s.version}`);
    await s.close();
  } finally {
    await webkit.close();
  }
}
async function inChromium() {
  const { chromium } = requireUi('playwright-core');
  // playwright gives every launch a fresh temporary profile of its own.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(pageUrl);
    await page.waitForFunction(() => globalThis.__brivelScoring !== undefined);
    const results = await page.evaluate(
      async ([source, sizes, runs, warmups]) => {
        const fn = (0, eval)(`(${source})`);
        return fn(globalThis.__brivelScoring, sizes, runs, warmups);
      },
      [measure.toString(), SIZES, RUNS, WARMUPS],
    );
    print('chromium', results);
    console.log(`chromium version ${browser.version()}`);
  } finally {
    await browser.close();
  }
}

try {
  if (ENGINES.includes('chromium')) await inChromium();
} finally {
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}
console.log(`load average after: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
