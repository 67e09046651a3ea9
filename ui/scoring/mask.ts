// Blanks trade jargon so the style check does not read it as template phrasing. Length and every
// position stay as they were, so flags and model tokens still line up with the original text.

import type { MaskedText, Span } from './types';
import { DOMAIN_PHRASES } from './wordLists';

function isAsciiLetterOrDigit(code: number): boolean {
  return (code >= 97 && code <= 122) || (code >= 48 && code <= 57);
}

// Lower-case copy with one code unit per input unit, so positions carry over unchanged.
function lowerSameLength(text: string): string {
  const lowered = text.toLowerCase();
  if (lowered.length === text.length) return lowered;
  let out = '';
  let runStart = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text[i];
    const low = unit.toLowerCase();
    if (low.length !== 1) {
      out += text.slice(runStart, i).toLowerCase() + unit;
      runStart = i + 1;
    }
  }
  return out + text.slice(runStart).toLowerCase();
}

function isLowerAsciiLetter(code: number): boolean {
  return code >= 97 && code <= 122;
}

// Phrases by their first two code units, so one pass over the text serves the whole list. A phrase
// hit needs no letter or digit before it, so, for a phrase that starts with a letter, only the
// starts of runs of letters and digits can hold one. Each phrase is still searched as its own
// scan from left to right would find it, a found occurrence hiding any overlapping later one; an
// overlap can hide a hit only when the phrase repeats its own start after a character that is no
// letter or digit, and such a phrase (none today) keeps the plain scan.
interface MaskIndex {
  byPrefix: Map<number, number[]>;
  scanned: number[];
}

let maskIndex: MaskIndex | undefined;

function prefixKey(text: string, at: number): number {
  return text.charCodeAt(at) * 65536 + (at + 1 < text.length ? text.charCodeAt(at + 1) : 65535);
}

function overlapCanHide(phrase: string): boolean {
  for (let k = 1; k < phrase.length; k++) {
    if (phrase.startsWith(phrase.slice(phrase.length - k)) && !isAsciiLetterOrDigit(phrase.charCodeAt(phrase.length - k - 1))) return true;
  }
  return false;
}

function buildMaskIndex(): MaskIndex {
  const index: MaskIndex = { byPrefix: new Map(), scanned: [] };
  DOMAIN_PHRASES.forEach((phrase, i) => {
    if (phrase.length < 2 || !isLowerAsciiLetter(phrase.charCodeAt(0)) || overlapCanHide(phrase)) {
      index.scanned.push(i);
      return;
    }
    const key = prefixKey(phrase, 0);
    const bucket = index.byPrefix.get(key);
    if (bucket === undefined) index.byPrefix.set(key, [i]);
    else bucket.push(i);
  });
  return index;
}

function scanPhrase(copy: string, phrase: string, spans: Span[]): void {
  for (let p = copy.indexOf(phrase); p !== -1; p = copy.indexOf(phrase, p + phrase.length)) {
    const end = p + phrase.length;
    const before = p === 0 ? 32 : copy.charCodeAt(p - 1);
    const after = end >= copy.length ? 32 : copy.charCodeAt(end);
    if (!isAsciiLetterOrDigit(before) && !isAsciiLetterOrDigit(after)) spans.push([p, end]);
  }
}

// Every whole occurrence of every phrase, phrase by phrase in list order, each phrase's left to right.
function findPhraseSpans(copy: string): Span[] {
  maskIndex ??= buildMaskIndex();
  const byPhrase = new Map<number, Span[]>();
  const n = copy.length;
  for (let p = 0; p < n; p++) {
    if (!isLowerAsciiLetter(copy.charCodeAt(p)) || (p > 0 && isAsciiLetterOrDigit(copy.charCodeAt(p - 1)))) continue;
    const bucket = maskIndex.byPrefix.get(prefixKey(copy, p));
    if (bucket === undefined) continue;
    for (const i of bucket) {
      const phrase = DOMAIN_PHRASES[i];
      if (!copy.startsWith(phrase, p)) continue;
      const end = p + phrase.length;
      if (end < n && isAsciiLetterOrDigit(copy.charCodeAt(end))) continue;
      const found = byPhrase.get(i);
      // Hits of one phrase never overlap here (see above), but a scan resumes after a hit.
      if (found === undefined) byPhrase.set(i, [[p, end]]);
      else if (found[found.length - 1][1] <= p) found.push([p, end]);
    }
  }
  for (const i of maskIndex.scanned) {
    const found: Span[] = [];
    scanPhrase(copy, DOMAIN_PHRASES[i], found);
    if (found.length > 0) byPhrase.set(i, found);
  }
  const spans: Span[] = [];
  for (let i = 0; i < DOMAIN_PHRASES.length; i++) {
    const found = byPhrase.get(i);
    if (found !== undefined) for (const span of found) spans.push(span);
  }
  return spans;
}

export function maskDomainPhrases(text: string): MaskedText {
  const copy = lowerSameLength(text);
  const spans = findPhraseSpans(copy);
  if (spans.length === 0) return { text, spans };

  const ordered = [...spans].sort((a, b) => a[0] - b[0]);
  const parts: string[] = [];
  let at = 0;
  for (const [start, end] of ordered) {
    if (end <= at) continue;
    const from = Math.max(start, at);
    parts.push(text.slice(at, from), ' '.repeat(end - from));
    at = end;
  }
  parts.push(text.slice(at));
  // join gives one flat string; a chain of += would be flattened again by every later scan.
  return { text: parts.join(''), spans };
}
