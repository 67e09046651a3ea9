import { describe, expect, test } from 'vitest';
import { highlightSegments, splitIntoParts, type FlagSpan } from './highlight';

const flag = (index: number, start: number, end: number, level = 'watch'): FlagSpan => ({
  index,
  start,
  end,
  level,
  reasons: ['r'],
});

// Renders segments as text with [index:...] around marks, so each row reads at a glance.
function render(text: string, flags: FlagSpan[]): string {
  return highlightSegments(text, flags)
    .map((s) => (s.kind === 'plain' ? s.text : `[${s.flag.index}:${s.text}]`))
    .join('');
}

describe('highlightSegments', () => {
  test.each([
    { name: 'no flags', text: 'One. Two.', flags: [], expected: 'One. Two.' },
    { name: 'one flag in the middle', text: 'One. Two. Three.', flags: [flag(0, 5, 9)], expected: 'One. [0:Two.] Three.' },
    {
      name: 'CR LF and lone CR become LF before cutting',
      text: 'Hi.\r\nTwo here.\rThree.',
      flags: [flag(0, 4, 13), flag(1, 14, 20)],
      expected: 'Hi.\n[0:Two here.]\n[1:Three.]',
    },
    {
      name: 'a later overlapping flag is skipped',
      text: 'abcdefghij',
      flags: [flag(0, 0, 5), flag(1, 3, 8)],
      expected: '[0:abcde]fghij',
    },
    {
      name: 'a flag starting where the previous ends follows it directly',
      text: 'abcdefghij',
      flags: [flag(0, 0, 4), flag(1, 4, 7)],
      expected: '[0:abcd][1:efg]hij',
    },
    {
      name: 'flags out of order are marked by start',
      text: 'abcdefghij',
      flags: [flag(2, 6, 8), flag(1, 1, 3)],
      expected: 'a[1:bc]def[2:gh]ij',
    },
    {
      name: 'equal starts keep their order, the second is skipped',
      text: 'abcdef',
      flags: [flag(5, 0, 2), flag(3, 0, 4)],
      expected: '[5:ab]cdef',
    },
    {
      name: 'offsets count UTF-16 code units',
      text: 'é 😀 ok. Next.',
      flags: [flag(0, 0, 8)],
      expected: '[0:é 😀 ok.] Next.',
    },
    { name: 'a flag past the end is clamped', text: 'abc', flags: [flag(0, 1, 99)], expected: 'a[0:bc]' },
  ])('$name', ({ text, flags, expected }) => {
    expect(render(text, flags)).toBe(expected);
  });

  test('the reading’s own flag list is not reordered', () => {
    const flags = [flag(1, 5, 6), flag(0, 0, 1)];
    highlightSegments('abcdefg', flags);
    expect(flags.map((f) => f.index)).toEqual([1, 0]);
  });
});

describe('splitIntoParts', () => {
  // Parts shown with | between them.
  // Parts shown with | between them; a piece of a mark cut across parts has + on the side where it
  // goes on.
  const parts = (text: string, flags: FlagSpan[], minChars: number) =>
    splitIntoParts(highlightSegments(text, flags), minChars)
      .map((p) =>
        p.segments
          .map((s) => (s.kind === 'plain' ? s.text : `${s.openStart ? '+' : ''}[${s.flag.index}:${s.text}]${s.openEnd ? '+' : ''}`))
          .join(''),
      )
      .join('|');

  test.each([
    { name: 'a short text stays one part', text: 'One.\n\nTwo.', flags: [], min: 100, expected: 'One.\n\nTwo.' },
    { name: 'cuts after a blank line', text: 'aaaa\n\nbbbb\n\ncccc', flags: [], min: 4, expected: 'aaaa\n\n|bbbb\n\n|cccc' },
    { name: 'a blank line is preferred to a line break', text: 'aa\nb\n\ncc', flags: [], min: 3, expected: 'aa\nb\n\n|cc' },
    { name: 'a single line break when there is no blank line', text: 'aaaa\nbbbb\ncc', flags: [], min: 4, expected: 'aaaa\n|bbbb\n|cc' },
    { name: 'a line break is preferred to a space', text: 'aa bb\ncc', flags: [], min: 3, expected: 'aa bb\n|cc' },
    { name: 'a long line is cut after a space', text: 'aaaa bbbb cccc', flags: [], min: 4, expected: 'aaaa |bbbb |cccc' },
    { name: 'a long line without spaces is cut anywhere', text: 'aaaaaaaaaaaa', flags: [], min: 4, expected: 'aaaa|aaaa|aaaa' },
    { name: 'a cut never parts a surrogate pair', text: '😀😀😀😀', flags: [], min: 3, expected: '😀😀|😀😀' },
    {
      name: 'flagged sentences on one line are cut between them',
      text: 'ab. cd. ef. gh.',
      flags: [flag(0, 0, 3), flag(1, 4, 7), flag(2, 8, 11), flag(3, 12, 15)],
      min: 4,
      expected: '[0:ab.] |[1:cd.] |[2:ef.] |[3:gh.]',
    },
    {
      name: 'marks that touch are cut between them',
      text: 'aaaabbbbcccc',
      flags: [flag(0, 0, 4), flag(1, 4, 8), flag(2, 8, 12)],
      min: 4,
      expected: '[0:aaaa]|[1:bbbb]|[2:cccc]',
    },
    {
      name: 'a mark longer than a part is cut across the parts it spans',
      text: 'xx abcdefghijklmnop yy',
      flags: [flag(0, 3, 19)],
      min: 4,
      expected: 'xx [0:a]+|+[0:bcde]+|+[0:fghi]+|+[0:jklmnop] |yy',
    },
    {
      name: 'a long mark is cut after a space in it',
      text: 'xx abcd efgh ijkl yy',
      flags: [flag(0, 3, 17)],
      min: 4,
      expected: 'xx [0:abcd ]+|+[0:efgh ]+|+[0:ijkl] |yy',
    },
    {
      name: 'a long mark is cut after a blank line in it',
      text: 'aa\n\nbb\n\ncc dd',
      flags: [flag(0, 0, 7)],
      min: 2,
      expected: '[0:aa\n\n]+|+[0:bb\n]\n|cc |dd',
    },
    { name: 'a letter keeps its combining marks', text: 'e\u0301e\u0301e\u0301', flags: [], min: 3, expected: 'e\u0301e\u0301|e\u0301' },
    { name: 'an emoji joined of several stays whole', text: '👩‍👩‍👧👩‍👩‍👧', flags: [], min: 5, expected: '👩‍👩‍👧|👩‍👩‍👧' },
    { name: 'CR LF text is cut on its shown line feeds', text: 'aaaa\r\n\r\nbbbb', flags: [], min: 4, expected: 'aaaa\n\n|bbbb' },
  ])('$name', ({ text, flags, min, expected }) => {
    expect(parts(text, flags, min)).toBe(expected);
  });

  test('parts keep every character and know their marks', () => {
    const text = Array.from({ length: 200 }, (_, i) => `Sentence ${i} here.${i % 7 === 0 ? '\n\n' : ' '}`).join('');
    const flags = Array.from({ length: 60 }, (_, i) => flag(i, i * 60, i * 60 + 20));
    const got = splitIntoParts(highlightSegments(text, flags), 300);
    expect(got.length).toBeGreaterThan(5);
    expect(got.map((p) => p.segments.map((s) => s.text).join('')).join('')).toBe(text);
    expect(got.flatMap((p) => [...p.flags])).toEqual(flags.map((f) => f.index));
    for (const p of got) expect(p.chars).toBe(p.segments.reduce((n, s) => n + s.text.length, 0));
  });

  test('a text on one line is cut into parts no longer than twice the size, marks kept whole', () => {
    const sentences = Array.from({ length: 3000 }, (_, i) => `Sentence number ${i} goes on for a while here.`);
    const text = sentences.join(' ');
    const flags: FlagSpan[] = [];
    for (let i = 0, at = 0; i < sentences.length; at += sentences[i].length + 1, i++) {
      if (i % 3 !== 2) flags.push(flag(flags.length, at, at + sentences[i].length));
    }
    const got = splitIntoParts(highlightSegments(text, flags), 1000);
    expect(got.length).toBeGreaterThan(text.length / 2000);
    expect(got.map((p) => p.segments.map((s) => s.text).join('')).join('')).toBe(text);
    expect(got.flatMap((p) => p.segments.filter((s) => s.kind === 'mark').map((s) => s.text))).toEqual(
      flags.map((f) => text.slice(f.start, f.end)),
    );
    for (const p of got) expect(p.chars).toBeLessThanOrEqual(2000);
  });

  // Texts that hold no place to cut but between characters, each one long flagged sentence.
  const phrases = Array.from({ length: 1500 }, (_, i) => `we leverage synergy number ${i}`).join(' and moreover … ') + '.';
  // Whether `at` lies between two characters as the reader sees them.
  const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  const betweenChars = (text: string, at: number) =>
    [...graphemes.segment(text.slice(Math.max(0, at - 32), at + 32))].some((g) => Math.max(0, at - 32) + g.index === at);
  test.each([
    { name: 'phrases joined by " and moreover …"', text: phrases, whole: true },
    { name: 'emoji with skin tones, no spaces', text: '👍🏽'.repeat(5000), whole: true },
    { name: 'letters with two combining marks each', text: 'e\u0301\u0323'.repeat(5000), whole: true },
    { name: 'a right-to-left run without spaces', text: 'שלוםעולם'.repeat(3000), whole: true },
    { name: 'a combining run longer than a part', text: `a${'\u0301'.repeat(5000)}😀`.repeat(2), whole: false },
  ])('one long mark over $name is cut into bounded parts, each carrying its own piece', ({ text, whole }) => {
    const got = splitIntoParts(highlightSegments(`Intro. ${text} Outro.`, [flag(7, 7, 7 + text.length)]), 1000);
    expect(got.map((p) => p.segments.map((s) => s.text).join('')).join('')).toBe(`Intro. ${text} Outro.`);
    const pieces = got.flatMap((p) => p.segments.filter((s) => s.kind === 'mark'));
    expect(pieces.length).toBeGreaterThan(text.length / 2000);
    expect(pieces.map((s) => s.text).join('')).toBe(text);
    pieces.forEach((s, i) => {
      expect(s.kind === 'mark' && [s.flag.index, !!s.openStart, !!s.openEnd]).toEqual([7, i > 0, i < pieces.length - 1]);
    });
    let at = 0;
    for (const p of got) {
      expect(p.chars).toBeLessThanOrEqual(2001);
      if (p.segments.some((s) => s.kind === 'mark')) expect([...p.flags]).toEqual([7]);
      // Never inside a surrogate pair; between whole characters when the text has them near.
      expect(p.segments[0].text.charCodeAt(0) >> 10).not.toBe(0xdc00 >> 10);
      if (whole) expect(betweenChars(`Intro. ${text} Outro.`, at)).toBe(true);
      at += p.chars;
    }
  });
});
