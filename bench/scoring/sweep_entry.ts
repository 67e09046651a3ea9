// Cost sweep of the scoring and the mail clean-up, engine-neutral: it needs only a clock and a
// way to print, which the host passes in (Node, or the JavaScriptCore runner).
//
// Inputs are built, for every catalogued pattern, from repeated pieces of white space, line ends,
// punctuation and the pattern's own literals, at two sizes. Every pattern is timed as the code
// runs it on its own inputs; every step of scoreTyped and cleanMail is timed on the inputs of all
// patterns. Each input's time at the large size is compared with its time at the small size, and
// with the page's whole work (mail clean-up and reading) on an ordinary text (the labelled corpus)
// of the same size.
import { blendWithModel, CUT_POINTS } from '../../ui/scoring/blend';
import { detectContentType } from '../../ui/scoring/contentType';
import { HOSP } from '../../ui/scoring/hospitality';
import { maskDomainPhrases } from '../../ui/scoring/mask';
import { SCORING_PATTERNS, countAsScored, matchesAsScored, patternLiterals } from '../../ui/scoring/patternCatalog';
import { scoreTyped } from '../../ui/scoring/pipeline';
import { styleCheck } from '../../ui/scoring/styleCheck';
import type { LmScore } from '../../ui/scoring/types';
import { MAIL_CLEAN_UP_STEPS, cleanMail } from '../../ui/companion/cleanMail';

export interface SweepOptions {
  small: number; // UTF-16 code units
  large: number;
  // Keep every n-th input only (1 = all), for a quick look.
  every: number;
  // How many of the worst inputs are timed again, more carefully, before the report.
  recheck: number;
  // Keep only targets whose name holds this text (empty: all).
  only: string;
  now: () => number; // milliseconds
  print: (line: string) => void;
}

const WHITE = [' ', '\t', '\u00a0', '\u3000'];
const LINE_ENDS = ['\n', '\r\n', '\r', '\u2028', ' \n', '\n\n'];
const PUNCTUATION = ['.', ',', ':', '-', '|', '>', '!', '#'];
const FILLERS = [...WHITE, ...LINE_ENDS, ...PUNCTUATION];
// The step sweep uses fewer fillers: every step runs every pattern, so its inputs are costly.
const STEP_FILLERS = [' ', '\n', ' \n', '\r\n', '\u2028', '.', ':', '-'];

interface Shape {
  name: string;
  // Builds a text of exactly `size` code units.
  build: (literal: string, filler: string, other: string, size: number) => string;
}

function repeatTo(unit: string, size: number): string {
  return unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
}

const SHAPES: readonly Shape[] = [
  // A literal, then one long run: backtracking of quantifiers after the literal.
  { name: 'L F..F x', build: (l, f, _o, size) => l + repeatTo(f, size - l.length - 1) + 'x' },
  // The literal again and again: retries from every occurrence.
  { name: '(L F)..', build: (l, f, _o, size) => repeatTo(l + f, size) },
  // One long run, then the literal: line-start retries over blank lines.
  { name: 'F..F L', build: (l, f, _o, size) => repeatTo(f, size - l.length) + l },
  // The literal again and again, another of the pattern's literals at the very end.
  { name: '(L F)..M', build: (l, f, o, size) => repeatTo(l + f, size - o.length) + o },
];

function ordinaryText(size: number): string {
  return repeatTo(HOSP.map((r) => r.text).join('\n\n') + '\n\n', size);
}

interface Input {
  label: string;
  make: (size: number) => string;
}

function literalsOf(pattern: RegExp, limit: number): string[] {
  const distinct = [...new Set(patternLiterals(pattern))];
  if (distinct.length === 0) return ['x'];
  if (distinct.length <= limit) return distinct;
  // Spread the pick over the list, so long alternations are sampled from end to end.
  return Array.from({ length: limit }, (_, i) => distinct[Math.floor((i * distinct.length) / limit)]);
}

function inputsFor(pattern: RegExp, literalLimit: number, fillers: readonly string[], shapes: readonly Shape[]): Input[] {
  const literals = literalsOf(pattern, literalLimit);
  const all = [...new Set(patternLiterals(pattern))];
  const inputs: Input[] = [];
  for (const literal of literals) {
    const other = all.length > 1 ? all[all.length - 1] === literal ? all[0] : all[all.length - 1] : literal;
    for (const filler of fillers) {
      for (const shape of shapes) {
        inputs.push({
          label: `${shape.name} L=${JSON.stringify(literal)} F=${JSON.stringify(filler)}${shape.name.endsWith('M') ? ` M=${JSON.stringify(other)}` : ''}`,
          make: (size) => shape.build(literal, filler, other, size),
        });
      }
    }
  }
  return inputs;
}

interface Target {
  name: string;
  // Work done before the clock starts (the step's own input from the text).
  prepare: (text: string) => unknown;
  run: (prepared: unknown) => unknown;
}

// A model answer over the first 1023 runs of non-space characters, so the blend's sentence pass runs.
function modelFor(text: string): LmScore {
  const tokens = [];
  const re = /\S+/g;
  for (let m = re.exec(text); m !== null && tokens.length < 1023; m = re.exec(text)) tokens.push({ s: m.index, e: m.index + m[0].length, ll: -1 });
  return { ll: -1, fd: 0, n: Math.max(tokens.length, 24), ms: 0, tokens, bino: -0.7 };
}

const MAIL_HINT = { kind: 'mail' };

const STEP_TARGETS: readonly Target[] = [
  { name: 'scoreTyped: content type', prepare: (t) => t, run: (t) => detectContentType(t as string, MAIL_HINT) },
  { name: 'scoreTyped: mask', prepare: (t) => t, run: (t) => maskDomainPhrases(t as string) },
  { name: 'scoreTyped: style check', prepare: (t) => maskDomainPhrases(t).text, run: (t) => styleCheck(t as string) },
  {
    name: 'scoreTyped: blend',
    prepare: (t) => {
      const masked = maskDomainPhrases(t);
      return { text: t, style: styleCheck(masked.text), model: modelFor(t), spans: masked.spans };
    },
    run: (p) => {
      const { text, style, model, spans } = p as { text: string; style: ReturnType<typeof styleCheck>; model: LmScore; spans: [number, number][] };
      return blendWithModel(text, style, model, CUT_POINTS.other, spans);
    },
  },
  { name: 'scoreTyped (whole)', prepare: (t) => ({ text: t, model: modelFor(t) }), run: (p) => scoreTyped((p as { text: string }).text, MAIL_HINT, (p as { model: LmScore }).model) },
  ...MAIL_CLEAN_UP_STEPS.map((step) => ({ name: `cleanMail: ${step.name}`, prepare: (t: string) => t, run: (t: unknown) => step.run(t as string) })),
  { name: 'cleanMail (whole)', prepare: (t) => t, run: (t) => cleanMail(t as string) },
];

function patternTargets(): Target[] {
  const targets: Target[] = [];
  for (const entry of SCORING_PATTERNS) {
    targets.push({ name: `${entry.name} ${String(entry.pattern)}`, prepare: (t) => t, run: (t) => matchesAsScored(entry, t as string) });
    if (entry.pattern.global) {
      targets.push({ name: `${entry.name} (count)`, prepare: (t) => t, run: (t) => countAsScored(entry, t as string) });
    }
  }
  return targets;
}

interface Case {
  target: Target;
  input: Input;
}

interface Row {
  target: string;
  input: string;
  small: number;
  large: number;
  growth: number; // large / small
  vsOrdinary: number; // large / ordinary text of the large size
}

// Time per call: calls are repeated until at least `floor` ms have passed, so tiny times are not
// lost in the clock's resolution.
function timeCall(now: () => number, run: (p: unknown) => unknown, prepared: unknown, floor: number): number {
  let calls = 0;
  const t0 = now();
  let t = t0;
  do {
    run(prepared);
    calls++;
    t = now();
  } while (t - t0 < floor);
  return (t - t0) / calls;
}

function bestOf(n: number, now: () => number, run: (p: unknown) => unknown, prepared: unknown, floor: number): number {
  let best = Infinity;
  for (let i = 0; i < n; i++) best = Math.min(best, timeCall(now, run, prepared, floor));
  return best;
}

// A flat copy: a text built by repeat and concatenation may be a rope that the first scan
// flattens, which would bill that scan with the building.
function flat(text: string): string {
  return JSON.parse(JSON.stringify(text)) as string;
}

// Times under this share of the ordinary reading of their size count as this share: they are
// fixed costs (an allocation, an early exit) and clock noise, not work that grows with the text.
const FLOOR_SHARE = 0.01;

function measureCase(c: Case, o: SweepOptions, reference: Reference, repeats: number, floor: number): Row {
  const p1 = c.target.prepare(flat(c.input.make(o.small)));
  const p2 = c.target.prepare(flat(c.input.make(o.large)));
  const small = bestOf(repeats, o.now, c.target.run, p1, floor);
  const large = bestOf(repeats, o.now, c.target.run, p2, floor);
  const growth = Math.max(large, FLOOR_SHARE * reference.large) / Math.max(small, FLOOR_SHARE * reference.small);
  return { target: c.target.name, input: c.input.label, small, large, growth, vsOrdinary: large / reference.large };
}

function fmt(row: Row): string {
  const ms = (x: number) => (x < 0.1 ? x.toFixed(4) : x.toFixed(2));
  return `${row.growth.toFixed(2).padStart(6)}x ${row.vsOrdinary.toFixed(2).padStart(7)}x  ${ms(row.small).padStart(9)} ms ${ms(row.large).padStart(9)} ms  ${row.target}  |  ${row.input}`;
}

interface Reference {
  small: number;
  large: number;
}

// The page's whole work on an ordinary text of each size: the mail clean-up, then the reading.
function ordinaryReference(o: SweepOptions): Reference {
  const time = (size: number) => {
    const text = flat(ordinaryText(size));
    const model = modelFor(text);
    return bestOf(7, o.now, () => scoreTyped(cleanMail(text), MAIL_HINT, model), null, 5);
  };
  return { small: time(o.small), large: time(o.large) };
}

function sweep(label: string, cases: Case[], o: SweepOptions, reference: Reference): Row[] {
  const t0 = o.now();
  const rows = cases.map((c) => ({ c, row: measureCase(c, o, reference, 1, 1) }));
  o.print(`${label}: ${cases.length} inputs screened in ${((o.now() - t0) / 1000).toFixed(1)} s`);
  // The screen times each input once; the worst are timed again, best of nine, so that one slow
  // moment of a busy machine does not stand for the input. Rechecking reorders the list, so it
  // goes on until the worst by either measure have all been rechecked.
  const rechecked = new Set<(typeof rows)[number]>();
  for (let round = 0; round < 20; round++) {
    const worst = new Set<(typeof rows)[number]>();
    for (const key of ['growth', 'vsOrdinary'] as const) {
      for (const r of [...rows].sort((a, b) => b.row[key] - a.row[key]).slice(0, o.recheck)) if (!rechecked.has(r)) worst.add(r);
    }
    if (worst.size === 0) break;
    for (const r of worst) {
      r.row = measureCase(r.c, o, reference, 9, 2);
      rechecked.add(r);
    }
  }
  o.print(`${label}: ${rechecked.size} worst inputs rechecked, best of nine`);
  return rows.map((r) => r.row);
}

function report(label: string, rows: Row[], o: SweepOptions, shown: number): { growth: number; vsOrdinary: number } {
  o.print(`\n${label}: worst growth from ${o.small} to ${o.large} code units (goal: at most 4.5x)`);
  o.print('  growth  vs ordinary     small       large    target  |  input');
  const byGrowth = [...rows].sort((a, b) => b.growth - a.growth);
  for (const row of byGrowth.slice(0, shown)) o.print(fmt(row));
  o.print(`${label}: worst time against the reading of an ordinary text of ${o.large} code units (goal: at most 10x)`);
  const byOrdinary = [...rows].sort((a, b) => b.vsOrdinary - a.vsOrdinary);
  for (const row of byOrdinary.slice(0, shown)) o.print(fmt(row));
  return { growth: byGrowth[0].growth, vsOrdinary: byOrdinary[0].vsOrdinary };
}

export function runSweep(o: SweepOptions): Record<string, { growth: number; vsOrdinary: number; inputs: number }> {
  const pick = <T>(xs: T[]) => xs.filter((_, i) => i % o.every === 0);
  const summary: Record<string, { growth: number; vsOrdinary: number; inputs: number }> = {};

  const reference = ordinaryReference(o);
  o.print(`ordinary text, mail clean-up and reading: ${reference.small.toFixed(2)} ms at ${o.small}, ${reference.large.toFixed(2)} ms at ${o.large}`);
  o.print(`growth counts any time under ${FLOOR_SHARE * 100}% of that reading as ${FLOOR_SHARE * 100}%; "vs ordinary" is the time over that reading's`);

  // What a plainly linear loop shows on this machine now: a busy machine and the collector move
  // growth figures too, and these two say how far.
  for (const [name, work] of [
    ['a loop over the code units', (t: string) => {
      let sum = 0;
      for (let i = 0; i < t.length; i++) sum += t.charCodeAt(i);
      return sum;
    }],
    ['one small object kept per 8 code units', (t: string) => {
      const kept: { at: number; unit: string }[] = [];
      for (let i = 0; i < t.length; i += 8) kept.push({ at: i, unit: t.slice(i, i + 2) });
      return kept;
    }],
  ] as const) {
    const small = bestOf(5, o.now, work as (p: unknown) => unknown, flat(ordinaryText(o.small)), 1);
    const large = bestOf(5, o.now, work as (p: unknown) => unknown, flat(ordinaryText(o.large)), 1);
    o.print(`calibration, ${name}: ${small.toFixed(3)} ms -> ${large.toFixed(3)} ms, growth ${(large / small).toFixed(2)}x`);
  }

  // Every pattern on its own inputs.
  const targets = patternTargets().filter((t) => t.name.includes(o.only));
  const patternCases: Case[] = [];
  for (const target of targets) {
    const entry = SCORING_PATTERNS.find((e) => target.name.startsWith(e.name + ' '))!;
    for (const input of pick(inputsFor(entry.pattern, 4, FILLERS, SHAPES))) patternCases.push({ target, input });
  }
  o.print(`patterns: ${SCORING_PATTERNS.length} catalogued, ${targets.length} timed ways`);
  if (patternCases.length > 0) {
    const patternRows = sweep('patterns', patternCases, o, reference);
    summary.patterns = { ...report('patterns', patternRows, o, 12), inputs: patternRows.length };
  }

  // Every step on the inputs of all patterns (one literal each, fewer fillers), without repeats.
  const seen = new Set<string>();
  const stepInputs: Input[] = [];
  for (const entry of SCORING_PATTERNS) {
    for (const input of inputsFor(entry.pattern, 1, STEP_FILLERS, SHAPES.slice(0, 3))) {
      if (seen.has(input.label)) continue;
      seen.add(input.label);
      stepInputs.push(input);
    }
  }
  const stepCases: Case[] = [];
  const stepTargets = STEP_TARGETS.filter((t) => t.name.includes(o.only));
  for (const target of stepTargets) for (const input of pick(stepInputs)) stepCases.push({ target, input });
  if (stepCases.length > 0) {
    const stepRows = sweep('steps', stepCases, o, reference);
    summary.steps = { ...report('steps', stepRows, o, 12), inputs: stepRows.length };
  }
  return summary;
}

(globalThis as Record<string, unknown>).__brivelSweep = { runSweep };
