import { describe, expect, test } from 'vitest';
import { lineStartCount, lineStartSearch } from './lineStart';
import { REPLY_MARKERS } from '../companion/cleanMail';
import { HEADER_LINE_PATTERN, ASSISTANT_PATTERNS, LIST_OF_THREE, matchesListOfThree } from './stylePatterns';
import { BULLET_LINE, JOB_AD_CUES, RECRUITER_CUES, SUBMITTAL_CUES, SUMMARY_HEADING, TITLE_LINE, matchesCandidatesMyWay, matchesTitleLine } from './contentType';
import { RESUME_CUES, SENTENCE_PATTERN, WORD_PATTERN, countPhrases, eachSentenceEnd, eachSentenceSpan, movingTypeTokenRatio, sentencesOf, wordsOf } from './text';

// Small deterministic generator so failures reproduce.
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const PIECES = [' ', '  ', '\n', '\n\n', '\r\n', '\r', '\t', '\u2028', '\u00a0', '-', '•', '*', '**', '# ', '1. ', '.', ',', ':',
  'Sure', '!', 'summary', 'Duties', 'key ', 'notes', 'Position', 'candidate', 'Manager', ' | ', '2019', 'a', 'b', 'x y', 'Chef | Inn ', '| 2020'];

function randomText(next: () => number): string {
  const n = Math.floor(next() * 40);
  let out = '';
  for (let i = 0; i < n; i++) out += PIECES[Math.floor(next() * PIECES.length)];
  return out;
}

const PATTERNS: RegExp[] = [
  HEADER_LINE_PATTERN,
  BULLET_LINE,
  ASSISTANT_PATTERNS[0],
  JOB_AD_CUES[0],
  SUBMITTAL_CUES[6],
  SUMMARY_HEADING,
  TITLE_LINE,
  RESUME_CUES[7],
];

describe('line-start patterns agree with the plain regular expression', () => {
  test.each(PATTERNS.map((p) => ({ pattern: p })))('$pattern', ({ pattern }) => {
    const next = rng(pattern.source.length);
    const global = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : pattern.flags + 'g');
    for (let i = 0; i < 3000; i++) {
      const text = randomText(next);
      expect(lineStartSearch(text, pattern), JSON.stringify(text)).toBe(text.search(pattern));
      expect(lineStartCount(text, pattern), JSON.stringify(text)).toBe(text.match(global)?.length ?? 0);
    }
  });

  test.each([
    { name: 'headers after blank lines', text: '\n\n  **Bold head**\n## Two\n\n3. **x', count: 3 },
    { name: 'one match per run of blank lines', text: '\n \n \n- a\n- b', count: 2 },
    { name: 'nothing', text: '\n\n\n', count: 0 },
  ])('$name', ({ text, count }) => {
    const pattern = text.includes('**') ? HEADER_LINE_PATTERN : BULLET_LINE;
    expect(lineStartCount(text, pattern)).toBe(count);
  });

  // A match that ends inside a run of blank lines: counting resumes at the next line start within
  // the run, and the run's other line starts still lead to its end.
  test.each([SUMMARY_HEADING, REPLY_MARKERS[4], /^\s*-\s*/gm].map((p) => ({ pattern: p })))('counts after matches ending in blank lines: $pattern', ({ pattern }) => {
    const next = rng(7);
    const pieces = ['\n', '\n\n', ' ', '\r\n', '\r', '\u2028', '\t', '-', 'summary', '_________', 'x'];
    const global = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : pattern.flags + 'g');
    for (let i = 0; i < 3000; i++) {
      let text = '';
      for (let n = Math.floor(next() * 16); n > 0; n--) text += pieces[Math.floor(next() * pieces.length)];
      expect(lineStartCount(text, pattern), JSON.stringify(text)).toBe(text.match(global)?.length ?? 0);
    }
  });

  test('long runs of blank lines stay linear', () => {
    // The plain expression rescans the run from every line start; this must finish quickly.
    const text = '\n'.repeat(200_000) + 'x';
    expect(lineStartCount(text, HEADER_LINE_PATTERN)).toBe(0);
    expect(lineStartSearch(text + '\n- a', BULLET_LINE)).toBe(200_002);
  });
});

describe('the word scan and the list-of-three search agree with their regular expressions', () => {
  const LIST_PIECES = ['a', 'bc', '-', '--', 'x-y', ' ', ', ', ',', ' and ', ' AND ', 'and', '_1', 'é', '’', "'", '.', 'D'];
  function listText(next: () => number): string {
    const n = Math.floor(next() * 16);
    let out = '';
    for (let i = 0; i < n; i++) out += LIST_PIECES[Math.floor(next() * LIST_PIECES.length)];
    return out;
  }

  test('list of three', () => {
    const next = rng(3);
    let hits = 0;
    for (let i = 0; i < 20000; i++) {
      const text = listText(next);
      const expected = LIST_OF_THREE.test(text);
      if (expected) hits++;
      expect(matchesListOfThree(text), JSON.stringify(text)).toBe(expected);
    }
    // The generator must produce matches as well as misses to prove anything.
    expect(hits).toBeGreaterThan(100);
  });

  test('words', () => {
    const next = rng(5);
    for (let i = 0; i < 5000; i++) {
      const text = listText(next);
      const expected = (text.match(WORD_PATTERN) ?? []).map((w) => w.toLowerCase().replace(/’/g, "'"));
      expect(wordsOf(text), JSON.stringify(text)).toEqual(expected);
    }
  });

  test('a long hyphenated run stays linear', () => {
    expect(matchesListOfThree('a-'.repeat(200_000) + ', b, and c')).toBe(true);
    expect(matchesListOfThree('a-'.repeat(200_000) + ', b')).toBe(false);
  });
});

test('the sliding type-token ratio equals fresh windows', () => {
  const next = rng(9);
  const vocabulary = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];
  for (const length of [51, 55, 56, 99, 100, 233]) {
    const words = Array.from({ length }, () => vocabulary[Math.floor(next() * vocabulary.length)] + (next() < 0.5 ? '' : String(Math.floor(next() * 40))));
    const ratios: number[] = [];
    for (let start = 0; start + 50 <= length; start += 5) ratios.push(new Set(words.slice(start, start + 50)).size / 50);
    expect(movingTypeTokenRatio(words)).toBeCloseTo(ratios.reduce((x, y) => x + y, 0) / ratios.length, 12);
  }
});

describe('the one-pass phrase counter agrees with scanning each phrase', () => {
  // The plain rule: per entry, left to right, a hit needs no a-z on either side and must start
  // past the character after the previous hit.
  function reference(text: string, phrases: readonly string[]): { total: number; found: string[] } {
    const az = (c: number) => c >= 97 && c <= 122;
    let total = 0;
    const found: string[] = [];
    for (const phrase of phrases) {
      let count = 0;
      let from = 0;
      for (let p = text.indexOf(phrase, from); p !== -1; p = text.indexOf(phrase, from)) {
        const end = p + phrase.length;
        if ((p === 0 || !az(text.charCodeAt(p - 1))) && (end >= text.length || !az(text.charCodeAt(end)))) {
          count++;
          from = end + 1;
        } else from = p + 1;
      }
      if (count > 0) {
        total += count;
        found.push(phrase);
      }
    }
    return { total, found };
  }
  const PHRASES = ['haha', 'ok so', 'ultimately,', "y'all", 'may', 'may be', 'a', ',x', '-ish', 'elevate your', 'elevate your', 'ha'];
  const PIECES = ['haha', 'ha', ' ', 'ok so', 'ultimately,', ',', "y'all", 'may', ' be', 'a', 'x', '-ish', 'elevate your', 'Z', '1'];

  test('random texts', () => {
    const next = rng(11);
    for (let i = 0; i < 5000; i++) {
      const n = Math.floor(next() * 14);
      let text = '';
      for (let k = 0; k < n; k++) text += PIECES[Math.floor(next() * PIECES.length)];
      expect(countPhrases(text, PHRASES), JSON.stringify(text)).toEqual(reference(text, PHRASES));
    }
  });
});

test("sentences are the trimmed matches of the sentence pattern, their words in order are the text's words, and the word-free walk finds the same sentences", () => {
  const next = rng(13);
  const pieces = ['Hi', ' ', '.', '!', '?', '\n', "don't", '’s', '-', 'x-y', '3', '"', ')', '\u00a0', 'é', 'Ab', '\r', '\u2028', '\t', "'", ']', '\ufeff'];
  for (let i = 0; i < 5000; i++) {
    const n = Math.floor(next() * 20);
    let text = '';
    for (let k = 0; k < n; k++) text += pieces[Math.floor(next() * pieces.length)];
    const sentences = sentencesOf(text);
    const matches = [...text.matchAll(SENTENCE_PATTERN)].map((m) => {
      const start = m.index + m[0].length - m[0].trimStart().length;
      return { text: m[0].trim(), start, end: start + m[0].trim().length };
    });
    expect(sentences.map(({ words, ...span }) => span), JSON.stringify(text)).toEqual(matches.filter((m) => wordsOf(m.text).length > 0));
    expect(sentences.flatMap((s) => s.words), JSON.stringify(text)).toEqual(wordsOf(text));
    expect([...eachSentenceSpan(text)], JSON.stringify(text)).toEqual(sentences.map(({ text: t, start, end }) => ({ text: t, start, end })));
    const ends: number[] = [];
    eachSentenceEnd(text, (end) => ends.push(end) < 2);
    expect(ends, JSON.stringify(text)).toEqual(sentences.slice(0, 2).map((s) => s.end));
  }
});

describe('the candidates-my-way cue agrees with its regular expression', () => {
  const pieces = ['candidate', 'candidates', 'Candidates', 'candidatesx', 'my way', 'My Way', 'my wayz', ' ', '\n', '\r', '\u2028', 'x', 'referral', 'referals', '.'];
  test('random texts', () => {
    const next = rng(17);
    let hits = 0;
    for (let i = 0; i < 20000; i++) {
      const n = Math.floor(next() * 10);
      let text = '';
      for (let k = 0; k < n; k++) text += pieces[Math.floor(next() * pieces.length)];
      const expected = RECRUITER_CUES[4].test(text);
      if (expected) hits++;
      expect(matchesCandidatesMyWay(text), JSON.stringify(text)).toBe(expected);
    }
    expect(hits).toBeGreaterThan(1000);
  });

  test('one long line full of candidates stays linear', () => {
    expect(matchesCandidatesMyWay('candidate '.repeat(100_000))).toBe(false);
    expect(matchesCandidatesMyWay('candidate '.repeat(100_000) + 'my way')).toBe(true);
  });
});

describe('the title-line test agrees with its regular expression', () => {
  const pieces = ['Manager', 'manager', 'Chef', 'general manager', 'Directors', ' ', '\n', '\n\n', ' \n', '\t', '|', '||', ' | ', 'x', 'Inn', '2019', '1999', '20', '21', '\r',
    'Chef |', '|\n', '\n |', '| 2019', '|2020', 'Manager x |'];
  test('random texts', () => {
    const next = rng(19);
    let hits = 0;
    for (let i = 0; i < 30000; i++) {
      const n = Math.floor(next() * 12);
      let text = '';
      for (let k = 0; k < n; k++) text += pieces[Math.floor(next() * pieces.length)];
      const expected = TITLE_LINE.test(text);
      if (expected) hits++;
      expect(matchesTitleLine(text), JSON.stringify(text)).toBe(expected);
    }
    expect(hits).toBeGreaterThan(300);
  });

  test('one long line full of bars stays linear', () => {
    expect(matchesTitleLine('Manager ' + '| x '.repeat(100_000))).toBe(false);
    expect(matchesTitleLine('Manager ' + '| x '.repeat(100_000) + '| 2020')).toBe(true);
  });
});
