import { describe, expect, test } from 'vitest';
import { maskDomainPhrases } from './mask';
import type { Span } from './types';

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
