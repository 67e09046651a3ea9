import { describe, expect, test } from 'vitest';
import { MOBILE_SIGNATURE_LINE, REPLY_MARKERS, cleanMail } from '../companion/cleanMail';
import { JOB_AD_CUES, RECRUITER_CUES, SUBMITTAL_CUES, TITLE_LINE, matchesCue } from './contentType';
import { lineStartCount, lineStartSearch } from './lineStart';
import { READER_QUESTION_PATTERN, matchesReaderQuestion } from './stylePatterns';
import { SCORING_PATTERNS, matchesAsScored, patternLiterals } from './patternCatalog';

// Small deterministic generator so failures reproduce.
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const FILLERS = [' ', '  ', '\t', '\u00a0', '\n', '\n\n', ' \n', '\r\n', '\r', '\u2028', '.', ',', ':', '-', '|', '!', '?', 'x', 'Ab', '7', '2019', '😀'];

// Between literals: nothing, a space, a word, or a line end, so that ".+\n" and "\s" find theirs.
const WALK_FILLERS = ['', ' ', ' ', ' x ', ' x\n', '\n', ' \n ', '\t'];

function capitalised(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

// Half the texts are random pieces; the other half walk the pattern's literals in order with
// fillers between, so that long sequences such as a forwarded-message header come together.
function randomTextFor(pattern: RegExp, next: () => number): string {
  const literals = patternLiterals(pattern);
  const pick = (xs: readonly string[]) => xs[Math.floor(next() * xs.length)];
  const filler = () => pick(WALK_FILLERS);
  let text = '';
  if (next() < 0.5) {
    const pieces = [...new Set(literals), ...literals.map(capitalised), ...FILLERS];
    const n = Math.floor(next() * 24);
    for (let k = 0; k < n; k++) text += pick(pieces);
    return text;
  }
  if (next() < 0.3) text += pick(FILLERS);
  for (const literal of literals) {
    if (next() < 0.3) continue;
    const repeats = next() < 0.2 ? 1 + Math.floor(next() * 9) : 1;
    for (let r = 0; r < repeats; r++) text += next() < 0.3 ? capitalised(literal) : literal;
    if (next() < 0.6) text += filler();
  }
  if (next() < 0.3) text += pick(FILLERS);
  return text;
}

function plain(pattern: RegExp): RegExp {
  return new RegExp(pattern.source, pattern.flags.replace('g', ''));
}

describe('every catalogued pattern, as the code runs it, agrees with its exact regular expression', () => {
  test('the catalogue holds the tables of every module', () => {
    const names = SCORING_PATTERNS.map((e) => e.name);
    for (const name of ['contentType.JOB_AD_CUES[0]', 'contentType.HOSPITALITY_TERMS', 'stylePatterns.HEADER_LINE_PATTERN', 'text.RESUME_CUES[7]', 'cleanMail.REPLY_MARKERS[4]', 'cleanMail.MOBILE_SIGNATURE_LINE']) {
      expect(names).toContain(name);
    }
    expect(SCORING_PATTERNS.filter((e) => e.linear !== undefined).map((e) => e.name).sort()).toEqual([
      'contentType.JOB_AD_CUES[0]',
      'contentType.RECRUITER_CUES[4]',
      'contentType.SUBMITTAL_CUES[0]',
      'contentType.TITLE_LINE',
      'stylePatterns.LIST_OF_THREE',
      'stylePatterns.READER_QUESTION_PATTERN',
    ]);
  });

  test.each(SCORING_PATTERNS.map((entry) => ({ name: entry.name, entry })))('$name', ({ entry }) => {
    const next = rng(entry.name.length * 7919 + entry.pattern.source.length);
    const exact = plain(entry.pattern);
    const global = new RegExp(entry.pattern.source, entry.pattern.flags.includes('g') ? entry.pattern.flags : entry.pattern.flags + 'g');
    for (let i = 0; i < 800; i++) {
      const text = randomTextFor(entry.pattern, next);
      const shown = JSON.stringify(text);
      expect(matchesAsScored(entry, text), shown).toBe(exact.test(text));
      if (entry.linear === undefined) {
        expect(lineStartSearch(text, entry.pattern), shown).toBe(text.search(entry.pattern));
        if (entry.pattern.flags.includes('g')) expect(lineStartCount(text, entry.pattern), shown).toBe(text.match(global)?.length ?? 0);
      }
    }
  });
});

describe('the newer linear forms agree with their exact patterns on random texts of their own pieces', () => {
  const headingPieces = ['Responsibilities', 'key ', 'Key\t', 'essential  ', 'duties', 'Functions', 'candidate', 'Candidate', 'summary', 'Profile', 'submittal',
    ' ', '  ', '\t', '\u00a0', ':', '::', '\n', '\r', '\u2028', '\n ', ' \n', 'x', '.'];
  const questionPieces = ['you', 'You', 'your', 'YOUR', 'yours', 'byou', ' ', '\n', '?', '??', '.', '!', 'x', ',', "'"];
  test.each([
    { name: 'job-ad responsibilities', pattern: JOB_AD_CUES[0], linear: (t: string) => matchesCue(t, JOB_AD_CUES[0]), pieces: headingPieces },
    { name: 'submittal candidate', pattern: SUBMITTAL_CUES[0], linear: (t: string) => matchesCue(t, SUBMITTAL_CUES[0]), pieces: headingPieces },
    { name: 'reader question', pattern: READER_QUESTION_PATTERN, linear: matchesReaderQuestion, pieces: questionPieces },
  ])('$name', ({ pattern, linear, pieces }) => {
    const next = rng(23);
    let hits = 0;
    for (let i = 0; i < 20000; i++) {
      const n = Math.floor(next() * 10);
      let text = '';
      for (let k = 0; k < n; k++) text += pieces[Math.floor(next() * pieces.length)];
      const expected = pattern.test(text);
      if (expected) hits++;
      expect(linear(text), JSON.stringify(text)).toBe(expected);
    }
    // The generator must produce matches as well as misses to prove anything.
    expect(hits).toBeGreaterThan(300);
    expect(hits).toBeLessThan(19700);
  });
});

describe('the linear forms hold on the shapes that made the plain patterns quadratic', () => {
  const spaces = (n: number) => ' '.repeat(n);
  test.each([
    { name: 'heading, long run of spaces, a letter', pattern: JOB_AD_CUES[0], text: `Responsibilities${spaces(2000)}x`, expected: false },
    { name: 'heading, long run of spaces, colon, line end', pattern: JOB_AD_CUES[0], text: `Responsibilities${spaces(2000)}:${spaces(40)}\nx`, expected: true },
    { name: 'heading, colon, spaces, a letter', pattern: JOB_AD_CUES[0], text: `Key duties \u00a0:${spaces(2000)}x`, expected: false },
    { name: 'heading, spaces over a line end', pattern: JOB_AD_CUES[0], text: `Duties${spaces(1000)}\u2028${spaces(1000)}: x`, expected: true },
    { name: 'two colons', pattern: JOB_AD_CUES[0], text: 'Functions ::\n', expected: false },
    { name: 'candidate, blank lines, a letter', pattern: SUBMITTAL_CUES[0], text: `Candidate${' \n'.repeat(2000)}x`, expected: false },
    { name: 'candidate, blank lines, a colon', pattern: SUBMITTAL_CUES[0], text: `Candidate${' \n'.repeat(2000)}:`, expected: true },
    { name: 'candidate, blank lines, a label, a colon', pattern: SUBMITTAL_CUES[0], text: `Candidate${' \n'.repeat(1000)}Profile${' \n'.repeat(1000)}:`, expected: true },
    { name: 'candidate, a label, a letter', pattern: SUBMITTAL_CUES[0], text: `Candidate${' \n'.repeat(1000)}summary${' \n'.repeat(1000)}x:`, expected: false },
    { name: 'a line per candidate, no my way', pattern: RECRUITER_CUES[4], text: 'candidate\n'.repeat(2000), expected: false },
    { name: 'a line per candidate, my way on its own line', pattern: RECRUITER_CUES[4], text: `${'candidate\n'.repeat(2000)}my way`, expected: false },
    { name: 'a line per candidate, then both on one line', pattern: RECRUITER_CUES[4], text: `${'candidate\n'.repeat(2000)}candidates sent my way`, expected: true },
    { name: 'my way before every candidate', pattern: RECRUITER_CUES[4], text: 'my way, candidate\n'.repeat(2000), expected: false },
    { name: 'a you on every line, no question mark', pattern: READER_QUESTION_PATTERN, text: 'you\t'.repeat(2000), expected: false },
    { name: 'a you on every line, a question mark after a full stop', pattern: READER_QUESTION_PATTERN, text: `${'you\r'.repeat(2000)}.?`, expected: false },
    { name: 'a you on every line, then a question', pattern: READER_QUESTION_PATTERN, text: `${'you\r'.repeat(2000)}?`, expected: true },
    { name: 'a role on every carriage-return line', pattern: TITLE_LINE, text: 'Manager |\r'.repeat(60), expected: false },
    { name: 'a role on every carriage-return line, a year at the end', pattern: TITLE_LINE, text: `${'Manager |\r'.repeat(60)}| 2020`, expected: true },
  ])('$name', ({ pattern, text, expected }) => {
    expect(plain(pattern).test(text)).toBe(expected);
    expect(SCORING_PATTERNS.find((e) => e.pattern === pattern)!.linear!(text)).toBe(expected);
  });
});

describe('the mail clean-up on long runs of white-space lines', () => {
  const words = 'Thanks for the note about the new menu; I think we should try the tasting plan next week with the whole team on the floor. Ann';
  test.each([
    { name: 'line feeds, then a last line', text: `${words}\n${'\n'.repeat(3000)}last line`, expected: `${words}\n${'\n'.repeat(3000)}last line` },
    { name: 'white-space lines, then a reply marker', text: `${words}\n${' \t\n'.repeat(3000)}On Mon, Ann Lee wrote:\nold`, expected: words },
    { name: 'white-space lines, then a phone signature', text: `${words}${' \r\n'.repeat(3000)}Sent from my iPhone`, expected: words },
    { name: 'white-space lines, then underscores', text: `${words}${'\n '.repeat(3000)}________ \nold`, expected: words },
  ])('$name', ({ text, expected }) => {
    expect(cleanMail(text)).toBe(expected);
    const normalised = text.replace(/\r\n?/g, '\n');
    for (const pattern of [...REPLY_MARKERS, MOBILE_SIGNATURE_LINE]) {
      expect(lineStartSearch(normalised, pattern), String(pattern)).toBe(normalised.search(pattern));
    }
  });
});
