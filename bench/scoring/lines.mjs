// Times texts made of many short lines, and prose beside them, at 300 kB, 1 MB and 5 MB, in Node
// and in JavaScriptCore (WebKitGTK's engine, through the small runner of sweep_jsc.c): the whole
// reading (no model answer) and its line-anchored patterns alone. Each figure is set against a
// reference scorer built from this repository's history, by default the scorer as it was before
// line starts were kept in one table per text. Prints medians of wall and CPU time and their ratio
// (this tree / reference; under 1 is faster). Asserts nothing.
// Usage: node bench/scoring/lines.mjs [--runs N] [--reference REV] [--max CHARS] [--node-only | --jsc-only]
//        (after npm ci in ui/; the runner needs libjavascriptcoregtk-4.1-dev and a C compiler)
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { requireUi, uiDir } from './build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '..', '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
// The parent of "Scoring: one line-start table per text serves every line-anchored pattern".
const REFERENCE = option('--reference', '838d21c9131ee915e99e03d47fdb14ebc3bf98a0^');
const RUNS = Number(option('--runs', 3));
const MAX = Number(option('--max', 5_000_000));
const SIZES = [300_000, 1_000_000, 5_000_000].filter((n) => n <= MAX);

const work = mkdtempSync(join(tmpdir(), 'brivel-lines-'));
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

// Runs in Node and in JavaScriptCore, so it is passed as source text. `wall`, `cpu` and `print`
// come from the host. Each text is timed twice per scorer: the whole reading, and its line-anchored
// patterns alone (every catalogued pattern of the form /^\s*X/m or /^\W*X/m, searched and, when
// counted, counted as the scorer does, within one reading's scope where the scorer has one). Both
// scorers read each text in turn, so load changes hit both alike; the CPU time a reading takes
// moves less with other work on the machine than its wall time.
function measure(current, reference, corpus, sizes, runs, wall, cpu, print) {
  const prose = corpus.map((r) => r.text).join('\n\n') + '\n\n';
  const repeatTo = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
  const CASES = [
    ['blank lines "\\n"', (n) => repeatTo('\n', n)],
    ['"a\\n" lines', (n) => repeatTo('a\n', n)],
    ['blank lines "\\r\\n"', (n) => repeatTo('\r\n', n)],
    ['"a\\r\\n" lines', (n) => repeatTo('a\r\n', n)],
    ['prose, CRLF', (n) => repeatTo(prose.replace(/\n/g, '\r\n'), n)],
    ['prose', (n) => repeatTo(prose, n)],
  ];
  const lineAnchored = (api) => api.patterns.filter((e) => e.pattern.multiline && /^\^\\[sW]\*/.test(e.pattern.source));
  const WORK = [
    ['whole reading', (api, text) => {
      const reading = api.scoreTyped(text, undefined, null);
      if (!reading || typeof reading.band !== 'string') throw new Error('no reading');
    }],
    ['line-anchored patterns', (api, text) => {
      let n = 0;
      api.scope(() => {
        for (const e of lineAnchored(api)) {
          n += api.matchesAsScored(e, text) ? 1 : 0;
          if (e.pattern.global) n += api.countAsScored(e, text);
        }
      });
      if (n < 0) throw new Error('impossible');
    }],
  ];
  if (lineAnchored(current).length !== lineAnchored(reference).length) throw new Error('the scorers catalogue different patterns');
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const time = (api, work, text) => {
    const w0 = wall();
    const c0 = cpu();
    work(api, text);
    const c1 = cpu();
    const w1 = wall();
    return [w1 - w0, c1 - c0];
  };
  const ms = (x) => x.toFixed(0).padStart(6);
  const rows = [];
  for (const [what, work] of WORK) {
    // One run of each first, so neither scorer is timed cold.
    time(current, work, prose);
    time(reference, work, prose);
    print(`\n${what}, ${lineAnchored(current).length} line-anchored patterns`);
    print(`${'text'.padEnd(22)} ${'chars'.padStart(9)}   wall ms: this tree / reference = ratio   cpu ms: this tree / reference = ratio`);
    for (const size of sizes) {
      for (const [name, build] of CASES) {
        const text = build(size);
        const a = [[], []];
        const b = [[], []];
        for (let r = 0; r < runs; r++) {
          time(reference, work, text).forEach((t, k) => b[k].push(t));
          time(current, work, text).forEach((t, k) => a[k].push(t));
        }
        const [wallNow, cpuNow, wallBefore, cpuBefore] = [median(a[0]), median(a[1]), median(b[0]), median(b[1])];
        rows.push({ what, name, size, wallNow, cpuNow, wallBefore, cpuBefore });
        print(
          `${name.padEnd(22)} ${String(size).padStart(9)}   ${ms(wallNow)} / ${ms(wallBefore)} = ${(wallNow / wallBefore).toFixed(2)}` +
            `              ${ms(cpuNow)} / ${ms(cpuBefore)} = ${(cpuNow / cpuBefore).toFixed(2)}`,
        );
      }
    }
  }
  return rows;
}

async function build(entry, name, logLevel = 'warn') {
  const vite = await import(pathToFileURL(requireUi.resolve('vite')).href);
  const outDir = join(work, name);
  await vite.build({
    configFile: false,
    root: uiDir,
    logLevel,
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      minify: true,
      // One classic script: JavaScriptCore's evaluate runs scripts, not modules.
      lib: { entry, formats: ['iife'], name: `__brivelLines_${name}`, fileName: () => `${name}.js` },
    },
  });
  return join(outDir, `${name}.js`);
}

// The scorer of this tree and the reference's, each setting one global. Line-anchored patterns are
// timed as within one reading: in the scorer's scope for its line-start tables, or, for a scorer
// that keeps its last tables until told to forget them, with them forgotten afterwards, so that no
// run finds the tables of the run before.
function entrySource(scoringDir, global) {
  return [
    `import { scoreTyped } from '${scoringDir}/pipeline';`,
    `import { HOSP } from '${scoringDir}/hospitality';`,
    `import { SCORING_PATTERNS, countAsScored, matchesAsScored } from '${scoringDir}/patternCatalog';`,
    `import * as lineStart from '${scoringDir}/lineStart';`,
    `const exported = lineStart as Record<string, unknown>;`,
    `const within = exported.withLineTables as ((run: () => void) => void) | undefined;`,
    `const forget = exported.forgetLineTables as (() => void) | undefined;`,
    `const scope = within ?? ((run: () => void) => { try { run(); } finally { forget?.(); } });`,
    `(globalThis as Record<string, unknown>).${global} = {`,
    `  scoreTyped, corpus: HOSP, patterns: SCORING_PATTERNS, matchesAsScored, countAsScored, scope,`,
    `};`,
  ].join('\n');
}

function buildJscRunner() {
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'javascriptcoregtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  const out = join(work, 'sweep_jsc');
  execFileSync('cc', ['-O2', '-o', out, join(here, 'sweep_jsc.c'), ...flags], { stdio: 'inherit' });
  return out;
}

try {
  console.log(`machine: ${cpus().length} cpus, load average ${load()}, node ${process.version}`);
  const refRev = execFileSync('git', ['-C', repo, 'rev-parse', '--short', REFERENCE], { encoding: 'utf8' }).trim();
  console.log(`reference: ${REFERENCE} (${refRev}); ${RUNS} runs of each, medians`);
  const refTree = join(work, 'reference');
  mkdirSync(refTree);
  const archive = execFileSync('git', ['-C', repo, 'archive', REFERENCE, 'ui/scoring', 'ui/companion'], { maxBuffer: 1 << 28 });
  execFileSync('tar', ['-x', '-C', refTree], { input: archive });
  const nowEntry = join(work, 'now_entry.ts');
  const refEntry = join(work, 'ref_entry.ts');
  writeFileSync(nowEntry, entrySource(join(uiDir, 'scoring'), '__brivelNow'));
  writeFileSync(refEntry, entrySource(join(refTree, 'ui', 'scoring'), '__brivelBefore'));
  // The reference may lack what the entry looks for; those warnings say nothing.
  const bundles = [await build(nowEntry, 'now'), await build(refEntry, 'before', 'error')];

  if (!args.includes('--jsc-only')) {
    console.log('\n== Node');
    for (const b of bundles) (0, eval)(readFileSync(b, 'utf8'));
    const { __brivelNow: current, __brivelBefore: reference } = globalThis;
    const cpuNow = () => {
      const u = process.cpuUsage();
      return (u.user + u.system) / 1000;
    };
    measure(current, reference, current.corpus, SIZES, RUNS, () => performance.now(), cpuNow, (line) => console.log(line));
    console.log(`load average now ${load()}`);
  }

  if (!args.includes('--node-only')) {
    console.log('\n== JavaScriptCore');
    const runner = buildJscRunner();
    const driver = join(work, 'driver.js');
    writeFileSync(
      driver,
      `(${measure.toString()})(__brivelNow, __brivelBefore, __brivelNow.corpus, ${JSON.stringify(SIZES)}, ${RUNS}, now, cpu, print);\n`,
    );
    const run = spawnSync(runner, [...bundles, driver], { encoding: 'utf8', stdio: ['ignore', 'inherit', 'inherit'] });
    if (run.status !== 0) throw new Error(`JavaScriptCore run failed (status ${run.status})`);
    console.log(`load average now ${load()}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
