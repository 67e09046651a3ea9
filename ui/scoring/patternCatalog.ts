// Every regular expression of the scoring and the mail clean-up, found in the modules' exports,
// with the test the code actually runs for it. The cost sweep and the equivalence tests read this
// list, so a pattern exported from one of these modules is covered without being listed again.
// Nothing in the views imports this module.

import * as cleanMailModule from '../companion/cleanMail';
import * as contentTypeModule from './contentType';
import * as stylePatternsModule from './stylePatterns';
import * as textModule from './text';
import { lineStartCount, lineStartSearch } from './lineStart';

export interface CataloguedPattern {
  // Module and export name, with the position in its table: "contentType.JOB_AD_CUES[0]".
  name: string;
  pattern: RegExp;
  // The linear test that stands in for the pattern, when its plain form is quadratic on some text.
  linear?: (text: string) => boolean;
}

const MODULES: readonly [string, Record<string, unknown>][] = [
  ['contentType', contentTypeModule],
  ['stylePatterns', stylePatternsModule],
  ['text', textModule],
  ['cleanMail', cleanMailModule],
];

const LINEAR_FORMS: ReadonlyMap<RegExp, (text: string) => boolean> = new Map([
  ...contentTypeModule.LINEAR_TESTS,
  ...stylePatternsModule.STYLE_LINEAR_TESTS,
]);

function catalogue(): CataloguedPattern[] {
  const found: CataloguedPattern[] = [];
  const seen = new Set<RegExp>();
  const add = (name: string, pattern: RegExp) => {
    if (seen.has(pattern)) return;
    seen.add(pattern);
    found.push({ name, pattern, linear: LINEAR_FORMS.get(pattern) });
  };
  for (const [moduleName, exports] of MODULES) {
    for (const [exportName, value] of Object.entries(exports)) {
      if (value instanceof RegExp) add(`${moduleName}.${exportName}`, value);
      else if (Array.isArray(value)) {
        value.forEach((item, i) => {
          if (item instanceof RegExp) add(`${moduleName}.${exportName}[${i}]`, item);
        });
      }
    }
  }
  return found;
}

export const SCORING_PATTERNS: readonly CataloguedPattern[] = catalogue();

// Whether the pattern matches, found the way the code finds it (linear form or line-start search).
export function matchesAsScored(entry: CataloguedPattern, text: string): boolean {
  return entry.linear !== undefined ? entry.linear(text) : lineStartSearch(text, entry.pattern) !== -1;
}

// Number of matches as the style check counts them; only for patterns with the g flag.
export function countAsScored(entry: CataloguedPattern, text: string): number {
  return lineStartCount(text, entry.pattern);
}

// The plain pieces of a pattern's source in their order, repeats kept: runs of literal
// characters, and each character of a (non-negated) character class. Good enough to build texts
// that reach deep into the pattern.
export function patternLiterals(pattern: RegExp): string[] {
  const src = pattern.source;
  const out: string[] = [];
  let run = '';
  const flush = () => {
    if (run.trim() !== '') out.push(run);
    run = '';
  };
  const escaped = (i: number): [string | null, number] => {
    const e = src[i + 1];
    if ('bBsSdDwWnrt'.includes(e)) return [e === 'n' ? '\n' : e === 'r' ? '\r' : e === 't' ? '\t' : null, i + 1];
    if (e === 'p' || e === 'P') return [null, src.indexOf('}', i)];
    if (e === 'u' && src[i + 2] === '{') {
      const close = src.indexOf('}', i);
      return [String.fromCodePoint(parseInt(src.slice(i + 3, close), 16)), close];
    }
    if (e === 'u') return [String.fromCharCode(parseInt(src.slice(i + 2, i + 6), 16)), i + 5];
    return [e, i + 1];
  };
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    if (c === '\\') {
      const [ch, end] = escaped(i);
      i = end;
      if (ch === null || ch === '\n' || ch === '\r' || ch === '\t') flush();
      else run += ch;
      continue;
    }
    if (c === '[') {
      flush();
      let j = i + 1;
      const negated = src[j] === '^';
      if (negated) j++;
      for (; j < src.length && src[j] !== ']'; j++) {
        let ch: string | null = src[j];
        if (ch === '\\') [ch, j] = escaped(j);
        if (src[j + 1] === '-' && src[j + 2] !== ']') {
          // A range: its first character stands for it.
          j += 2;
          if (src[j] === '\\') j = escaped(j)[1];
        }
        if (!negated && ch !== null && ch.trim() !== '') out.push(ch);
      }
      i = j;
      continue;
    }
    if (c === '{') {
      flush();
      i = src.indexOf('}', i);
      continue;
    }
    if (c === '(' && src[i + 1] === '?') {
      flush();
      i += src[i + 2] === '<' ? 3 : 2;
      continue;
    }
    if ('()|?*+^$.'.includes(c)) {
      flush();
      continue;
    }
    run += c;
  }
  flush();
  return out;
}
