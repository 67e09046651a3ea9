// Text primitives shared by the style check, content-type detection and the blend.
// Offsets are UTF-16 code units, the unit the page indexes strings in and lm_score reports.

import type { Sentence } from './types';
import { isSpaceCode, lineStartSearch } from './lineStart';

export const WORD_PATTERN = /[A-Za-z][A-Za-z'’-]*/g;

// A run without terminators or line feeds, closed by terminators (plus closing quotes and
// brackets), one line feed, or the end of the text.
export const SENTENCE_PATTERN = /[^.!?\n]+(?:[.!?]+["')\]]*|\n|$)/g;

export const LINE_END_PATTERN = /\r\n?/g;

export function normaliseLineEnds(text: string): string {
  return text.indexOf('\r') === -1 ? text : text.replace(LINE_END_PATTERN, '\n');
}

function isAsciiLetter(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
}

// Same words as WORD_PATTERN finds; a plain scan is several times faster on long texts.
export function wordsOf(text: string): string[] {
  const words: string[] = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    if (!isAsciiLetter(text.charCodeAt(i))) {
      i++;
      continue;
    }
    let j = i + 1;
    let curly = false;
    for (; j < n; j++) {
      const c = text.charCodeAt(j);
      if (isAsciiLetter(c) || c === 39 || c === 45) continue;
      if (c === 0x2019) {
        curly = true;
        continue;
      }
      break;
    }
    const lowered = text.slice(i, j).toLowerCase();
    words.push(curly ? lowered.replace(/’/g, "'") : lowered);
    i = j;
  }
  return words;
}

// The sentence of one match of SENTENCE_PATTERN, or undefined when it holds no word. A text of
// many tiny sentences makes many of these, so nothing else is allocated on the way.
function sentenceOf(match: string, index: number): Sentence | undefined {
  const trimmed = match.trim();
  if (trimmed.length === 0) return undefined;
  const words = wordsOf(trimmed);
  if (words.length === 0) return undefined;
  let leading = 0;
  while (isSpaceCode(match.charCodeAt(leading))) leading++;
  const start = index + leading;
  return { text: trimmed, start, end: start + trimmed.length, words };
}

export type SentenceSpan = Omit<Sentence, 'words'>;

function hasAsciiLetter(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (isAsciiLetter(text.charCodeAt(i))) return true;
  return false;
}

// The sentences of sentencesOf without their words, one by one, so a caller that needs only their
// places can stop early and no word list is made. A sentence has a word exactly when it holds an
// ASCII letter.
export function* eachSentenceSpan(text: string): Generator<SentenceSpan> {
  const pattern = new RegExp(SENTENCE_PATTERN.source, 'g');
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    const match = m[0];
    const trimmed = match.trim();
    if (!hasAsciiLetter(trimmed)) continue;
    let leading = 0;
    while (isSpaceCode(match.charCodeAt(leading))) leading++;
    const start = m.index + leading;
    yield { text: trimmed, start, end: start + trimmed.length };
  }
}

export function sentencesOf(text: string): Sentence[] {
  const pattern = new RegExp(SENTENCE_PATTERN.source, 'g');
  const sentences: Sentence[] = [];
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    const sentence = sentenceOf(m[0], m.index);
    if (sentence !== undefined) sentences.push(sentence);
  }
  return sentences;
}

export function clamp01(x: number): number {
  return Math.max(0, Math.min(1, x));
}

export function mean(values: readonly number[]): number {
  if (values.length === 0) return 0;
  let sum = 0;
  for (const v of values) sum += v;
  return sum / values.length;
}

export function stdDev(values: readonly number[]): number {
  if (values.length === 0) return 0;
  const m = mean(values);
  return Math.sqrt(mean(values.map((v) => (v - m) * (v - m))));
}

function isLowerAsciiLetter(code: number): boolean {
  return code >= 97 && code <= 122;
}

export interface PhraseCount {
  total: number;
  found: string[];
}

// Phrases grouped by their first two code units, built once per list. An entry that starts with
// a letter a-z can only occur, with no a-z before it, where a run of a-z starts; the rare other
// entry is counted by a plain scan.
interface PhraseIndex {
  byPrefix: Map<number, string[]>;
  others: string[];
}

// The first two code units as one number; no string is made per position.
function prefixKey(text: string, at: number): number {
  return text.charCodeAt(at) * 65536 + (at + 1 < text.length ? text.charCodeAt(at + 1) : 65535);
}

const phraseIndexes = new WeakMap<readonly string[], PhraseIndex>();

function phraseIndex(phrases: readonly string[]): PhraseIndex {
  let index = phraseIndexes.get(phrases);
  if (index === undefined) {
    index = { byPrefix: new Map(), others: [] };
    for (const phrase of new Set(phrases)) {
      if (phrase.length < 2 || !isLowerAsciiLetter(phrase.charCodeAt(0))) {
        index.others.push(phrase);
        continue;
      }
      const key = prefixKey(phrase, 0);
      const bucket = index.byPrefix.get(key);
      if (bucket === undefined) index.byPrefix.set(key, [phrase]);
      else bucket.push(phrase);
    }
    phraseIndexes.set(phrases, index);
  }
  return index;
}

function scanPhrase(text: string, phrase: string): number {
  if (phrase.length === 0) return 0;
  let count = 0;
  let from = 0;
  for (let p = text.indexOf(phrase, from); p !== -1; p = text.indexOf(phrase, from)) {
    const end = p + phrase.length;
    const beforeOk = p === 0 || !isLowerAsciiLetter(text.charCodeAt(p - 1));
    const afterOk = end >= text.length || !isLowerAsciiLetter(text.charCodeAt(end));
    if (beforeOk && afterOk) {
      count++;
      from = end + 1;
    } else {
      from = p + 1;
    }
  }
  return count;
}

// Counts whole occurrences: no a-z right before or after. A counted occurrence's end must
// lie before the boundary character of the next one, so two hits never share a character.
// One pass over the run starts of the text serves every phrase of the list.
export function countPhrases(text: string, phrases: readonly string[]): PhraseCount {
  const index = phraseIndex(phrases);
  // Made on the first hit only: the style check counts every sentence, and most hold no phrase.
  let counts: Map<string, number> | undefined;
  let nextAllowed: Map<string, number> | undefined;
  const n = text.length;
  for (let p = 0; p < n; p++) {
    if (!isLowerAsciiLetter(text.charCodeAt(p)) || (p > 0 && isLowerAsciiLetter(text.charCodeAt(p - 1)))) continue;
    const bucket = index.byPrefix.get(prefixKey(text, p));
    if (bucket === undefined) continue;
    for (const phrase of bucket) {
      if ((nextAllowed?.get(phrase) ?? 0) > p || !text.startsWith(phrase, p)) continue;
      const end = p + phrase.length;
      if (end < n && isLowerAsciiLetter(text.charCodeAt(end))) continue;
      counts ??= new Map();
      nextAllowed ??= new Map();
      counts.set(phrase, (counts.get(phrase) ?? 0) + 1);
      nextAllowed.set(phrase, end + 1);
    }
  }
  for (const phrase of index.others) {
    const count = scanPhrase(text, phrase);
    if (count > 0) (counts ??= new Map()).set(phrase, count);
  }
  if (counts === undefined) return { total: 0, found: [] };
  let total = 0;
  const found: string[] = [];
  for (const phrase of phrases) {
    const count = counts.get(phrase);
    if (count === undefined) continue;
    total += count;
    found.push(phrase);
  }
  return { total, found };
}

export function movingTypeTokenRatio(words: readonly string[], window = 50): number {
  if (words.length === 0) return 0;
  if (words.length <= window) return new Set(words).size / words.length;
  // Windows start every 5 words; slide one count table instead of rebuilding a set per window.
  const counts = new Map<string, number>();
  for (let i = 0; i < window; i++) counts.set(words[i], (counts.get(words[i]) ?? 0) + 1);
  const ratios: number[] = [counts.size / window];
  for (let start = 5; start + window <= words.length; start += 5) {
    for (let i = start - 5; i < start; i++) {
      const left = counts.get(words[i])! - 1;
      if (left === 0) counts.delete(words[i]);
      else counts.set(words[i], left);
    }
    for (let i = start + window - 5; i < start + window; i++) counts.set(words[i], (counts.get(words[i]) ?? 0) + 1);
    ratios.push(counts.size / window);
  }
  return mean(ratios);
}

export const RESUME_CUES: readonly RegExp[] = [
  /\b(professional\s+)?summary\b/i,
  /\b(work\s+|professional\s+)?experience\b/i,
  /\beducation\b/i,
  /\b(core\s+)?skills\b/i,
  /\bcertifications?\b/i,
  /\b(19|20)\d{2}\s*[-–—]\s*((19|20)\d{2}|present|current)\b/i,
  /\bresponsible for\b/i,
  /^\s*[•\-*▪]\s+\S/m,
  /\b(b\.?s\.?|m\.?s\.?|mba|bachelor|master)'?s?\b/i,
  /\breferences available\b/i,
];

// True when the pattern matches anywhere; line-start patterns go through the linear search.
export function matchesPattern(text: string, pattern: RegExp): boolean {
  return lineStartSearch(text, pattern) !== -1;
}

export function detectResume(text: string): boolean {
  let cues = 0;
  const hits: boolean[] = [];
  for (const cue of RESUME_CUES) {
    const hit = matchesPattern(text, cue);
    hits.push(hit);
    if (hit) cues++;
  }
  return cues >= 4 && (hits[5] || hits[7]);
}
