// Cost sweep of every scoring and mail clean-up pattern and step, in Node and in JavaScriptCore
// (the engine of WebKitGTK, through a small C runner built here with pkg-config). Prints, per
// engine, the inputs whose time grows most from the small to the large size and those slowest
// against an ordinary text of the large size. Figures only; nothing here passes or fails.
// Usage: node bench/scoring/sweep.mjs [--every N] [--recheck N] [--only TARGET-TEXT] [--node-only | --jsc-only]
//        (after npm ci in ui/; the runner needs libjavascriptcoregtk-4.1-dev and a C compiler)
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { requireUi, uiDir } from './build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const only = args.includes('--only') ? args[args.indexOf('--only') + 1] : '';
const settings = { small: 40_000, large: 160_000, every: option('--every', 1), recheck: option('--recheck', 25), only };

const work = mkdtempSync(join(tmpdir(), 'brivel-sweep-'));
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

async function buildBundle() {
  const vite = await import(pathToFileURL(requireUi.resolve('vite')).href);
  await vite.build({
    configFile: false,
    root: uiDir,
    logLevel: 'warn',
    build: {
      outDir: work,
      emptyOutDir: false,
      target: 'es2022',
      minify: true,
      // One classic script: JavaScriptCore's evaluate runs scripts, not modules.
      lib: { entry: join(here, 'sweep_entry.ts'), formats: ['iife'], name: '__brivelSweepBundle', fileName: () => 'sweep.js' },
    },
  });
  return join(work, 'sweep.js');
}

function buildJscRunner() {
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'javascriptcoregtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  const out = join(work, 'sweep_jsc');
  execFileSync('cc', ['-O2', '-o', out, join(here, 'sweep_jsc.c'), ...flags], { stdio: 'inherit' });
  return out;
}

function summaryLine(engine, summary) {
  return Object.entries(summary)
    .map(([part, s]) => `${engine} ${part}: ${s.inputs} inputs, worst growth ${s.growth.toFixed(2)}x (goal 4.5x), worst against ordinary ${s.vsOrdinary.toFixed(2)}x (goal 10x)`)
    .join('\n');
}

try {
  console.log(`machine: ${cpus().length} cpus, load average ${load()}, node ${process.version}`);
  console.log(`sizes ${settings.small} and ${settings.large} UTF-16 code units, every ${settings.every}. input, ${settings.recheck} worst rechecked`);
  const bundle = await buildBundle();
  const summaries = [];

  if (!args.includes('--jsc-only')) {
    console.log('\n== Node');
    (0, eval)(readFileSync(bundle, 'utf8'));
    const t0 = performance.now();
    const summary = globalThis.__brivelSweep.runSweep({ ...settings, now: () => performance.now(), print: (line) => console.log(line) });
    summaries.push(summaryLine('node', summary));
    console.log(`node sweep took ${((performance.now() - t0) / 1000).toFixed(0)} s, load average now ${load()}`);
  }

  if (!args.includes('--node-only')) {
    console.log('\n== JavaScriptCore');
    const runner = buildJscRunner();
    const driver = join(work, 'driver.js');
    writeFileSync(
      driver,
      `var s = __brivelSweep.runSweep(Object.assign(${JSON.stringify(settings)}, { now: now, print: print }));\nprint('__SUMMARY__' + JSON.stringify(s));\n`,
    );
    const t0 = performance.now();
    const run = spawnSync(runner, [bundle, driver], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 26 });
    let summary = null;
    for (const line of run.stdout.split('\n')) {
      if (line.startsWith('__SUMMARY__')) summary = JSON.parse(line.slice('__SUMMARY__'.length));
      else if (line !== '') console.log(line);
    }
    if (run.status !== 0 || summary === null) throw new Error(`JavaScriptCore run failed (status ${run.status})`);
    summaries.push(summaryLine('jsc', summary));
    console.log(`jsc sweep took ${((performance.now() - t0) / 1000).toFixed(0)} s, load average now ${load()}`);
  }

  console.log('\n== Summary');
  for (const s of summaries) console.log(s);
  console.log(`load average ${load()}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
