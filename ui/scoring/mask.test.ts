import { describe, expect, test } from 'vitest';
import { maskDomainPhrases } from './mask';
import type { Span } from './types';
import { DOMAIN_PHRASES } from './wordLists';

describe('maskDomainPhrases', () => {
  const cases: { name: string; text: string; spans: Span[] }[] = [
    { name: 'no phrase', text: 'A quiet night at home.', spans: [] },
    { name: 'capitals', text: 'RevPAR, ADR and GOP rose.', spans: [[0, 6], [8, 11], [16, 19]] },
    { name: 'covers stands alone', text: 'She covers the bar.', spans: [[4, 10]] },
    { name: 'start and end of text, in list order', text: 'covers and p&l', spans: [[11, 14], [0, 6]] },
    { name: 'a letter or digit after refuses', text: 'adrs adr2 adr.', spans: [[10, 13]] },
    { name: 'punctuation and non-ASCII letters are edges', text: 'adr, adr- adr\' adr_ adré', spans: [[0, 3], [5, 8], [10, 13], [15, 18], [20, 23]] },
    { name: 'the longer phrase alone matches', text: 'Our guest services team.', spans: [[4, 18]] },
    { name: 'overlapping phrases both count', text: 'exceptional service excellence', spans: [[0, 19], [12, 30]] },
    { name: 'a line break splits a phrase', text: 'front\noffice and preopening', spans: [] },
    { name: 'hyphenated phrase', text: 'the pre-opening team', spans: [[4, 15]] },
    { name: 'dotted capital I keeps positions', text: 'İ covers', spans: [[2, 8]] },
    { name: 'CR LF stays in place', text: 'Front office\r\nrevpar\r\n', spans: [[14, 20], [0, 12]] },
  ];
  test.each(cases)('$name', ({ text, spans }) => {
    const masked = maskDomainPhrases(text);
    expect(masked.spans).toEqual(spans);
    expect(masked.text).toHaveLength(text.length);
    for (let i = 0; i < text.length; i++) {
      const inside = spans.some(([s, e]) => i >= s && i < e);
      expect(masked.text[i], `unit ${i}`).toBe(inside ? ' ' : text[i]);
    }
  });

  test('a text without phrases comes back unchanged', () => {
    const text = 'Nothing to hide here.';
    expect(maskDomainPhrases(text)).toEqual({ text, spans: [] });
  });
});

describe('the one-pass phrase search finds what a scan per phrase finds', () => {
  // Each phrase scanned on its own, left to right, resuming after every occurrence.
  function reference(text: string): Span[] {
    // The pieces keep their length when lowered.
    const copy = text.toLowerCase();
    const alnum = (c: number) => (c >= 97 && c <= 122) || (c >= 48 && c <= 57);
    const spans: Span[] = [];
    for (const phrase of DOMAIN_PHRASES) {
      for (let p = copy.indexOf(phrase); p !== -1; p = copy.indexOf(phrase, p + phrase.length)) {
        const end = p + phrase.length;
        const before = p === 0 ? 32 : copy.charCodeAt(p - 1);
        const after = end >= copy.length ? 32 : copy.charCodeAt(end);
        if (!alnum(before) && !alnum(after)) spans.push([p, end]);
      }
    }
    return spans;
  }
  const pieces = ['revpar', 'RevPAR', 'adr', 'f&b', 'F&B', 'p&l', 'comp set', 'competitive set', 'guest service', 'guest services', 'front office',
    'food & beverage', 'pre-opening', 'team player', 'aaa four diamond', 'a', 'x', '1', ' ', ' ', '-', '&', '.', '\n', 'é', 'guest', 'service'];
  test('random texts', () => {
    let s = 7;
    const next = () => {
      s = (s * 1664525 + 1013904223) >>> 0;
      return s / 2 ** 32;
    };
    let hits = 0;
    for (let i = 0; i < 5000; i++) {
      const n = Math.floor(next() * 12);
      let text = '';
      for (let k = 0; k < n; k++) text += pieces[Math.floor(next() * pieces.length)];
      const expected = reference(text);
      if (expected.length > 0) hits++;
      expect(maskDomainPhrases(text).spans, JSON.stringify(text)).toEqual(expected);
    }
    expect(hits).toBeGreaterThan(1200);
  });
});
