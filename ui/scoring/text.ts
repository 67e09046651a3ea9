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
  return wordsIn(text, 0, text.length);
}

// The words of text.slice(from, to), without making that slice.
function wordsIn(text: string, from: number, to: number): string[] {
  const words: string[] = [];
  let i = from;
  while (i < to) {
    if (!isAsciiLetter(text.charCodeAt(i))) {
      i++;
      continue;
    }
    let j = i + 1;
    let curly = false;
    for (; j < to; j++) {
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

function isSentenceMark(code: number): boolean {
  return code === 46 || code === 33 || code === 63;
}

function isClosing(code: number): boolean {
  return code === 34 || code === 39 || code === 41 || code === 93;
}

// Where the next match of SENTENCE_PATTERN starts, at or after `from`; the text's length when none.
function nextSentenceMatch(text: string, from: number): number {
  const n = text.length;
  let i = from;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (!isSentenceMark(c) && c !== 10) break;
    i++;
  }
  return i;
}

// Where the match of SENTENCE_PATTERN that starts at `start` ends. Its first run is greedy and one
// of its endings always follows that run, so nothing backtracks.
function sentenceMatchEnd(text: string, start: number): number {
  const n = text.length;
  let j = start + 1;
  while (j < n) {
    const c = text.charCodeAt(j);
    if (isSentenceMark(c) || c === 10) break;
    j++;
  }
  if (j >= n) return n;
  if (text.charCodeAt(j) === 10) return j + 1;
  while (j < n && isSentenceMark(text.charCodeAt(j))) j++;
  while (j < n && isClosing(text.charCodeAt(j))) j++;
  return j;
}

export type SentenceSpan = Omit<Sentence, 'words'>;

function hasAsciiLetter(text: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) if (isAsciiLetter(text.charCodeAt(i))) return true;
  return false;
}

// The bounds of a match once trimmed as String.prototype.trim would.
function trimmedStart(text: string, from: number, to: number): number {
  while (from < to && isSpaceCode(text.charCodeAt(from))) from++;
  return from;
}

function trimmedEnd(text: string, from: number, to: number): number {
  while (to > from && isSpaceCode(text.charCodeAt(to - 1))) to--;
  return to;
}

// One match of SENTENCE_PATTERN: its bounds once trimmed, and where the next match starts. Filled in
// place, so walking a long text's sentences makes nothing per sentence.
interface SentenceBounds {
  start: number;
  end: number;
  next: number;
}

function sentenceBoundsAt(text: string, at: number, out: SentenceBounds): void {
  const matchEnd = sentenceMatchEnd(text, at);
  out.start = trimmedStart(text, at, matchEnd);
  out.end = trimmedEnd(text, out.start, matchEnd);
  out.next = nextSentenceMatch(text, matchEnd);
}

// The end of each sentence of sentencesOf, in order, until visit returns false; nothing is made on
// the way.
export function eachSentenceEnd(text: string, visit: (end: number) => boolean): void {
  const b: SentenceBounds = { start: 0, end: 0, next: 0 };
  for (let at = nextSentenceMatch(text, 0); at < text.length; at = b.next) {
    sentenceBoundsAt(text, at, b);
    if (hasAsciiLetter(text, b.start, b.end) && !visit(b.end)) return;
  }
}

// The sentences of sentencesOf without their words, one by one, so a caller that needs only their
// places can stop early and no word list is made. A sentence has a word exactly when it holds an
// ASCII letter.
export function* eachSentenceSpan(text: string): Generator<SentenceSpan> {
  const b: SentenceBounds = { start: 0, end: 0, next: 0 };
  for (let at = nextSentenceMatch(text, 0); at < text.length; at = b.next) {
    sentenceBoundsAt(text, at, b);
    if (hasAsciiLetter(text, b.start, b.end)) yield { text: text.slice(b.start, b.end), start: b.start, end: b.end };
  }
}

// The matches of SENTENCE_PATTERN that hold a word, trimmed, with their words.
export function sentencesOf(text: string): Sentence[] {
  const sentences: Sentence[] = [];
  const b: SentenceBounds = { start: 0, end: 0, next: 0 };
  for (let at = nextSentenceMatch(text, 0); at < text.length; at = b.next) {
    sentenceBoundsAt(text, at, b);
    const words = wordsIn(text, b.start, b.end);
    if (words.length > 0) sentences.push({ text: text.slice(b.start, b.end), start: b.start, end: b.end, words });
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

// The phrases of one or more lists grouped by their first two code units, built once per set of
// lists. An entry that starts with a letter a-z can only occur, with no a-z before it, where a run
// of a-z starts; the rare other entry is counted by a plain scan. Each distinct phrase is counted
// once however many lists hold it.
interface PhraseIndex {
  phrases: string[];
  // Each phrase's third code unit, or -1 for a phrase of two; checked before the whole phrase.
  thirds: Int32Array;
  // (first letter - 'a') * 128 + second unit, for a second unit below 128: bucket number + 1.
  slots: Int32Array;
  buckets: number[][];
  // Prefixes whose second unit is 128 or more, by firstUnit * 65536 + secondUnit.
  wide: Map<number, number[]>;
  others: number[];
  // Each list's entries as phrase numbers, in list order, repeats kept.
  lists: number[][];
  // Scratch tables of one count at a time, zero between counts: the style check counts every
  // sentence, and a fresh table per sentence costs more than the count itself.
  counts: Int32Array;
  nextAllowed: Int32Array;
  touched: number[];
}

const phraseIndexes = new WeakMap<readonly (readonly string[])[], PhraseIndex>();

function phraseIndex(lists: readonly (readonly string[])[]): PhraseIndex {
  let index = phraseIndexes.get(lists);
  if (index !== undefined) return index;
  const numbers = new Map<string, number>();
  const built: PhraseIndex = {
    phrases: [],
    thirds: new Int32Array(0),
    slots: new Int32Array(26 * 128),
    buckets: [],
    wide: new Map(),
    others: [],
    lists: [],
    counts: new Int32Array(0),
    nextAllowed: new Int32Array(0),
    touched: [],
  };
  for (const list of lists) {
    const ids: number[] = [];
    for (const phrase of list) {
      let id = numbers.get(phrase);
      if (id === undefined) {
        id = built.phrases.length;
        numbers.set(phrase, id);
        built.phrases.push(phrase);
        addToIndex(built, phrase, id);
      }
      ids.push(id);
    }
    built.lists.push(ids);
  }
  built.thirds = Int32Array.from(built.phrases, (phrase) => (phrase.length > 2 ? phrase.charCodeAt(2) : -1));
  built.counts = new Int32Array(built.phrases.length);
  built.nextAllowed = new Int32Array(built.phrases.length);
  phraseIndexes.set(lists, built);
  return built;
}

function addToIndex(index: PhraseIndex, phrase: string, id: number): void {
  if (phrase.length < 2 || !isLowerAsciiLetter(phrase.charCodeAt(0))) {
    index.others.push(id);
    return;
  }
  const first = phrase.charCodeAt(0);
  const second = phrase.charCodeAt(1);
  if (second < 128) {
    const slot = (first - 97) * 128 + second;
    if (index.slots[slot] === 0) index.slots[slot] = index.buckets.push([]);
    index.buckets[index.slots[slot] - 1].push(id);
    return;
  }
  const key = first * 65536 + second;
  const bucket = index.wide.get(key);
  if (bucket === undefined) index.wide.set(key, [id]);
  else bucket.push(id);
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

// countPhrases for several lists in one pass over the text, one answer per list.
export function countPhraseLists(text: string, lists: readonly (readonly string[])[]): PhraseCount[] {
  const { phrases, thirds, slots, buckets, wide, others, lists: ids, counts, nextAllowed, touched } = phraseIndex(lists);
  const n = text.length;
  let p = 0;
  while (p < n) {
    const first = text.charCodeAt(p);
    if (!isLowerAsciiLetter(first)) {
      p++;
      continue;
    }
    // p starts a run of a-z.
    if (p + 1 < n) {
      const second = text.charCodeAt(p + 1);
      let bucket: number[] | undefined;
      if (second < 128) {
        const slot = slots[(first - 97) * 128 + second];
        bucket = slot === 0 ? undefined : buckets[slot - 1];
      } else {
        bucket = wide.get(first * 65536 + second);
      }
      if (bucket !== undefined) {
        for (const id of bucket) {
          const third = thirds[id];
          if (nextAllowed[id] > p || (third >= 0 && text.charCodeAt(p + 2) !== third) || !text.startsWith(phrases[id], p)) continue;
          const end = p + phrases[id].length;
          if (end < n && isLowerAsciiLetter(text.charCodeAt(end))) continue;
          if (counts[id]++ === 0) touched.push(id);
          nextAllowed[id] = end + 1;
        }
      }
    }
    p++;
    while (p < n && isLowerAsciiLetter(text.charCodeAt(p))) p++;
  }
  for (const id of others) {
    const count = scanPhrase(text, phrases[id]);
    if (count > 0) {
      counts[id] = count;
      touched.push(id);
    }
  }
  const answers = ids.map((list) => {
    if (touched.length === 0) return { total: 0, found: [] };
    let total = 0;
    const found: string[] = [];
    for (const id of list) {
      const count = counts[id];
      if (count === 0) continue;
      total += count;
      found.push(phrases[id]);
    }
    return { total, found };
  });
  for (const id of touched) {
    counts[id] = 0;
    nextAllowed[id] = 0;
  }
  touched.length = 0;
  return answers;
}

const singleLists = new WeakMap<readonly string[], readonly (readonly string[])[]>();

// Counts whole occurrences: no a-z right before or after. A counted occurrence's end must
// lie before the boundary character of the next one, so two hits never share a character.
export function countPhrases(text: string, phrases: readonly string[]): PhraseCount {
  let lists = singleLists.get(phrases);
  if (lists === undefined) {
    lists = [phrases];
    singleLists.set(phrases, lists);
  }
  return countPhraseLists(text, lists)[0];
}

export function movingTypeTokenRatio(words: readonly string[], window = 50): number {
  if (words.length === 0) return 0;
  if (words.length <= window) return new Set(words).size / words.length;
  // Windows start every 5 words; words become numbers once, and one count table slides along.
  const numbers = new Map<string, number>();
  const seq = new Int32Array(words.length);
  for (let i = 0; i < words.length; i++) {
    let id = numbers.get(words[i]);
    if (id === undefined) {
      id = numbers.size;
      numbers.set(words[i], id);
    }
    seq[i] = id;
  }
  const counts = new Int32Array(numbers.size);
  let distinct = 0;
  for (let i = 0; i < window; i++) if (counts[seq[i]]++ === 0) distinct++;
  const ratios: number[] = [distinct / window];
  for (let start = 5; start + window <= words.length; start += 5) {
    for (let i = start - 5; i < start; i++) if (--counts[seq[i]] === 0) distinct--;
    for (let i = start + window - 5; i < start + window; i++) if (counts[seq[i]]++ === 0) distinct++;
    ratios.push(distinct / window);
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
