// Linear-time evaluation of line-anchored patterns of the form /^\s*X/m or /^\W*X/m.
//
// The regex engine retries such a pattern at every line start and rescans the whole run of
// white space (or non-word characters) each time, which is quadratic on long runs of blank
// lines. Every X used by the scorer begins with a character outside the skipped class, so the
// skip always ends at the first character outside it; every line start inside one run therefore
// leads to the same attempt, which we make once. Matches and counts equal the plain regex's.

interface Split {
  skipped: (code: number) => boolean;
  rest: RegExp;
}

const splitCache = new WeakMap<RegExp, Split | null>();

// JavaScript's \s set (also what trim removes): white space, the line terminators and U+FEFF.
export function isSpaceCode(code: number): boolean {
  return (
    (code >= 9 && code <= 13) ||
    code === 32 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

function isNonWordCode(code: number): boolean {
  const word =
    (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95;
  return !word;
}

function splitPattern(pattern: RegExp): Split | null {
  const cached = splitCache.get(pattern);
  if (cached !== undefined) return cached;
  let split: Split | null = null;
  if (pattern.multiline && !pattern.unicode) {
    const flags = pattern.flags.replace('g', '') + 'y';
    if (pattern.source.startsWith('^\\s*')) {
      split = { skipped: isSpaceCode, rest: new RegExp(pattern.source.slice(4), flags) };
    } else if (pattern.source.startsWith('^\\W*')) {
      split = { skipped: isNonWordCode, rest: new RegExp(pattern.source.slice(4), flags) };
    }
  }
  splitCache.set(pattern, split);
  return split;
}

function isLineTerminator(code: number): boolean {
  return code === 10 || code === 13 || code === 0x2028 || code === 0x2029;
}

// The line starts of one text, found in one pass and grouped by the attempt they lead to: the first
// position at or after them outside the skipped class. All line starts inside one skipped run (a
// run of blank lines) lead to the same attempt and form one group, so a text of blank lines has one
// group however long it is.
interface LineTable {
  text: string;
  count: number;
  firsts: Int32Array; // the group's first line start; the others follow the line terminators after it
  attempts: Int32Array; // where every line start of the group leads
}

function buildLineTable(text: string, skipped: (code: number) => boolean): LineTable {
  const n = text.length;
  let capacity = 256;
  let firsts = new Int32Array(capacity);
  let attempts = new Int32Array(capacity);
  let count = 0;
  let p = 0;
  for (;;) {
    let q = p;
    while (q < n && skipped(text.charCodeAt(q))) q++;
    if (count === capacity) {
      capacity *= 2;
      const grow = (a: Int32Array<ArrayBuffer>): Int32Array<ArrayBuffer> => {
        const b = new Int32Array(capacity);
        b.set(a);
        return b;
      };
      firsts = grow(firsts);
      attempts = grow(attempts);
    }
    firsts[count] = p;
    attempts[count] = q;
    count++;
    let i = q;
    while (i < n && !isLineTerminator(text.charCodeAt(i))) i++;
    if (i >= n) break;
    p = i + 1;
  }
  return { text, count, firsts, attempts };
}

// Every line-anchored pattern of one reading walks the same text, so while a reading or a mail
// clean-up runs (`withLineTables`), the last text's table is kept per class; it is dropped when the
// outermost one returns. Outside them every walk builds its own table and keeps nothing.
const lineTables = new Map<(code: number) => boolean, LineTable>();
let tableScopes = 0;

export function withLineTables<T>(run: () => T): T {
  tableScopes++;
  try {
    return run();
  } finally {
    tableScopes--;
    if (tableScopes === 0) lineTables.clear();
  }
}

function lineTable(text: string, skipped: (code: number) => boolean): LineTable {
  const kept = lineTables.get(skipped);
  if (kept !== undefined && kept.text === text) return kept;
  const table = buildLineTable(text, skipped);
  if (tableScopes > 0) lineTables.set(skipped, table);
  return table;
}

// Walks line starts, calling visit(lineStart, attemptAt) once per distinct attempt position;
// visit returns the position from which to continue (or -1 to stop). Every line start up to the
// attempt position leads to that same attempt, so the walk resumes after it. lineStart is the first
// line start at or after the position reached.
function walk(text: string, split: Split, visit: (lineStart: number, at: number) => number): void {
  const { count, firsts, attempts } = lineTable(text, split.skipped);
  let from = 0;
  for (let k = 0; k < count; k++) {
    const q = attempts[k];
    if (q < from) continue;
    let lineStart = firsts[k];
    if (lineStart < from) {
      // The group's line starts at or after `from`, if any, follow a line terminator of its run
      // from there on.
      let j = from - 1;
      while (j < q && !isLineTerminator(text.charCodeAt(j))) j++;
      if (j >= q) continue;
      lineStart = j + 1;
    }
    const next = visit(lineStart, q);
    if (next < 0) return;
    from = Math.max(next, q + 1);
  }
}

// Index of the first match, or -1; like String.prototype.search.
export function lineStartSearch(text: string, pattern: RegExp): number {
  const split = splitPattern(pattern);
  if (split === null) return text.search(pattern);
  let found = -1;
  walk(text, split, (lineStart, at) => {
    split.rest.lastIndex = at;
    if (split.rest.test(text)) {
      found = lineStart;
      return -1;
    }
    return lineStart;
  });
  return found;
}

const globalCopies = new WeakMap<RegExp, RegExp>();

// Number of non-overlapping matches, left to right; the pattern must not match empty text.
export function lineStartCount(text: string, pattern: RegExp): number {
  const split = splitPattern(pattern);
  if (split === null) {
    // Counted one match at a time: match() would build an array of every matched string. A copy
    // of its own keeps the shared pattern's lastIndex untouched.
    let global = globalCopies.get(pattern);
    if (global === undefined) {
      global = new RegExp(pattern.source, pattern.global ? pattern.flags : pattern.flags + 'g');
      globalCopies.set(pattern, global);
    }
    global.lastIndex = 0;
    let count = 0;
    while (global.exec(text) !== null) count++;
    return count;
  }
  let count = 0;
  walk(text, split, (lineStart, at) => {
    split.rest.lastIndex = at;
    if (split.rest.test(text)) {
      count++;
      return split.rest.lastIndex;
    }
    return lineStart;
  });
  return count;
}

// True when tryAt holds at the first non-white-space position after some line start; each such
// position is tried once (as /^\s*X/m would reach it).
export function someLineStartAttempt(text: string, tryAt: (at: number) => boolean): boolean {
  let found = false;
  walk(text, { skipped: isSpaceCode, rest: /$^/ }, (lineStart, at) => {
    if (tryAt(at)) {
      found = true;
      return -1;
    }
    return lineStart;
  });
  return found;
}
