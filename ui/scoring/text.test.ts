import { describe, expect, test } from 'vitest';
import {
  countPhrases,
  detectResume,
  mean,
  movingTypeTokenRatio,
  normaliseLineEnds,
  sentencesOf,
  stdDev,
  wordsOf,
} from './text';
import { DOMAIN_PHRASES, FORMAL_CONNECTORS, HEDGES, MAIL_CLICHES, STOCK_PHRASES, UPBEAT_WORDS, CASUAL_WORDS } from './wordLists';

describe('wordsOf', () => {
  test.each([
    { text: 'COVID-19 café rock\'n\'roll students’', words: ['covid-', 'caf', "rock'n'roll", "students'"] },
    { text: 'don’t re-use it', words: ["don't", 're-use', 'it'] },
    { text: '123 — ... 😀', words: [] },
    { text: '', words: [] },
  ])('$text', ({ text, words }) => {
    expect(wordsOf(text)).toEqual(words);
  });
});

describe('sentencesOf', () => {
  const cases: { name: string; text: string; expected: [string, number, number][] }[] = [
    { name: 'blank lines and closing brackets', text: 'Hi.\n\n  (Yes!) ok', expected: [['Hi.', 0, 3], ['(Yes!)', 7, 13], ['ok', 14, 16]] },
    { name: 'a part without words drops out', text: '3.5 percent', expected: [['5 percent', 2, 11]] },
    { name: 'closing quotes stay with their sentence', text: 'He said "go!" Then left.', expected: [['He said "go!"', 0, 13], ['Then left.', 14, 24]] },
    { name: 'an abbreviation ends a sentence', text: 'Approx. ten guests came.', expected: [['Approx.', 0, 7], ['ten guests came.', 8, 24]] },
    { name: 'a line feed ends a sentence', text: 'one line\ntwo line', expected: [['one line', 0, 8], ['two line', 9, 17]] },
    // Offsets count UTF-16 code units: each emoji is two.
    { name: 'surrogate pairs count twice', text: '😀😀 Go now. 🎉 Yes!', expected: [['😀😀 Go now.', 0, 12], ['🎉 Yes!', 13, 20]] },
    { name: 'leading terminators belong to no sentence', text: '?! Hello', expected: [['Hello', 3, 8]] },
    { name: 'no-break space and BOM are trimmed', text: '\u00a0\ufeffHi there', expected: [['Hi there', 2, 10]] },
  ];
  test.each(cases)('$name', ({ text, expected }) => {
    const got = sentencesOf(text);
    expect(got.map((s) => [s.text, s.start, s.end])).toEqual(expected);
    for (const s of got) {
      expect(text.slice(s.start, s.end)).toBe(s.text);
      expect(s.words.length).toBeGreaterThan(0);
    }
  });

  test('CR LF text gives the same sentences once its line ends are normalised', () => {
    const lf = 'First line here.\nSecond 😀 line\n\nThird.';
    const crlf = lf.replace(/\n/g, '\r\n');
    expect(normaliseLineEnds(crlf)).toBe(lf);
    expect(normaliseLineEnds('a\rb\r\nc')).toBe('a\nb\nc');
    expect(sentencesOf(normaliseLineEnds(crlf))).toEqual(sentencesOf(lf));
    expect(sentencesOf(lf).map((s) => [s.start, s.end])).toEqual([[0, 16], [17, 31], [33, 39]]);
  });
});

describe('countPhrases', () => {
  test.each([
    { text: 'we may. may-be. dismay', phrases: ['may'], total: 2, found: ['may'] },
    { text: 'haha haha', phrases: ['haha'], total: 2, found: ['haha'] },
    { text: 'hahaha', phrases: ['haha'], total: 0, found: [] },
    { text: 'may2 3may', phrases: ['may'], total: 2, found: ['may'] },
    { text: 'ultimately, yes. ultimatelyx', phrases: ['ultimately,'], total: 1, found: ['ultimately,'] },
    // Two hits never share a character: the comma ending one cannot be the boundary of the next.
    { text: 'ultimately,ultimately,', phrases: ['ultimately,'], total: 1, found: ['ultimately,'] },
    { text: 'seamlessly, then delve into it', phrases: STOCK_PHRASES, total: 2, found: ['delve into', 'seamlessly'] },
    { text: 'elevate your stay', phrases: STOCK_PHRASES, total: 2, found: ['elevate your', 'elevate your'] },
  ])('$text', ({ text, phrases, total, found }) => {
    expect(countPhrases(text, phrases)).toEqual({ total, found });
  });
});

describe('numbers', () => {
  test.each([
    { values: [], mean: 0, sd: 0 },
    { values: [3, 3, 3], mean: 3, sd: 0 },
    { values: [2, 4], mean: 3, sd: 1 },
  ])('$values', ({ values, mean: m, sd }) => {
    expect(mean(values)).toBe(m);
    expect(stdDev(values)).toBe(sd);
  });
});

describe('movingTypeTokenRatio', () => {
  const distinct = (n: number): string[] => Array.from({ length: n }, (_, i) => `w${i}`);
  test.each([
    { name: 'no words', words: [], expected: 0 },
    { name: 'short list uses one ratio', words: ['a', 'b', 'a', 'c'], expected: 0.75 },
    // 50 words: one ratio over all of them.
    { name: '50 words', words: [...distinct(25), ...distinct(25)], expected: 0.5 },
    // 55 words: windows at 0 and 5; the second ends with five repeats of one word.
    { name: '55 words', words: [...distinct(50), ...Array<string>(5).fill('w10')], expected: (1 + 45 / 50) / 2 },
    { name: '53 words give one window', words: [...distinct(50), 'w0', 'w1', 'w2'], expected: 1 },
  ])('$name', ({ words, expected }) => {
    expect(movingTypeTokenRatio(words)).toBeCloseTo(expected, 12);
  });
});

describe('detectResume', () => {
  const headings = 'Summary\nExperience\nEducation\nSkills\n';
  test.each([
    { name: 'headings alone', text: headings, expected: false },
    { name: 'headings and a bullet line', text: headings + '• Ran the front desk', expected: true },
    { name: 'headings and a year range', text: headings + 'Hotel Nord 2019 – present', expected: true },
    { name: 'three headings and a year range', text: 'Summary\nExperience\nEducation\n2019-2021', expected: true },
    { name: 'two cues and a bullet', text: 'Summary\nSkills\n- cooking', expected: false },
    { name: 'a bullet needs text after white space', text: headings + '•Ran the desk\n-\n', expected: false },
  ])('$name', ({ text, expected }) => {
    expect(detectResume(text)).toBe(expected);
  });
});

test('word lists hold their stated sizes', () => {
  expect([STOCK_PHRASES.length, MAIL_CLICHES.length, UPBEAT_WORDS.size, FORMAL_CONNECTORS.length]).toEqual([192, 11, 126, 11]);
  expect([HEDGES.length, CASUAL_WORDS.length, DOMAIN_PHRASES.length]).toEqual([14, 21, 43]);
  // "elevate your" is the only repeated stock phrase, and no list entry has capitals.
  expect(STOCK_PHRASES.filter((p) => p === 'elevate your')).toHaveLength(2);
  expect(new Set(STOCK_PHRASES).size).toBe(191);
  expect(STOCK_PHRASES.filter((p) => MAIL_CLICHES.includes(p))).toEqual([]);
  for (const p of [...STOCK_PHRASES, ...MAIL_CLICHES, ...DOMAIN_PHRASES]) expect(p).toBe(p.toLowerCase());
});
