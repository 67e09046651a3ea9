import { describe, expect, test } from 'vitest';
import * as texts from './samples';
import { countPhrases, wordsOf } from '../scoring/text';
import { HEDGES, MAIL_CLICHES, STOCK_PHRASES, UPBEAT_WORDS } from '../scoring/wordLists';

const WORD = /[A-Za-z][A-Za-z'’-]*/g;
const CONTRACTION = /\b\w+'(s|t|re|ve|ll|d|m)\b/g;

function paragraphs(text: string): number {
  return text.split(/\n\s*\n/).length;
}

describe('demo texts', () => {
  test.each([
    { name: 'HUMAN_SAMPLE', words: 144, paragraphs: 4 },
    { name: 'AI_SAMPLE', words: 141, paragraphs: 3 },
    { name: 'RESUME_SAMPLE', words: 58, lines: 14 },
    { name: 'FORMAL_EMAIL_SAMPLE', words: 148, paragraphs: 6 },
    { name: 'AI_EMAIL_SAMPLE', words: 113, paragraphs: 4 },
    { name: 'FORMAL_RESUME_SAMPLE', words: 109, lines: 21 },
  ] as { name: keyof typeof texts; words: number; paragraphs?: number; lines?: number }[])(
    '$name has its shape',
    ({ name, words, paragraphs: paras, lines }) => {
      const text = texts[name];
      expect(text).not.toMatch(/\r/);
      expect(text.match(WORD)?.length).toBe(words);
      if (paras !== undefined) expect(paragraphs(text)).toBe(paras);
      if (lines !== undefined) expect(text.split('\n').length).toBe(lines);
    },
  );

  test('the casual message carries its contractions, money and date', () => {
    expect(texts.HUMAN_SAMPLE.toLowerCase().match(CONTRACTION)?.length).toBe(9);
    expect(texts.HUMAN_SAMPLE).toMatch(/\$\d+/);
    expect(texts.HUMAN_SAMPLE).toMatch(/\d+(st|nd|rd|th) of [A-Z][a-z]+/);
  });

  test.each([
    { name: 'RESUME_SAMPLE', bullets: 2, ranges: 1 },
    { name: 'FORMAL_RESUME_SAMPLE', bullets: 5, ranges: 2 },
  ] as { name: keyof typeof texts; bullets: number; ranges: number }[])(
    '$name uses bullet lines and en-dash year ranges',
    ({ name, bullets, ranges }) => {
      const text = texts[name];
      expect(text.match(/^• \S/gm)?.length).toBe(bullets);
      expect(text.match(/\b(19|20)\d{2} – ((19|20)\d{2}|Present)\b/g)?.length).toBe(ranges);
    },
  );

  // Counted as the style check counts them: phrases in the lower-cased text, upbeat words one by one.
  test.each([
    { name: 'AI_SAMPLE', stock: 19, upbeat: 20 },
    { name: 'AI_EMAIL_SAMPLE', stock: 15, upbeat: 16 },
    { name: 'FORMAL_EMAIL_SAMPLE', stock: 0, upbeat: 0 },
  ] as { name: keyof typeof texts; stock: number; upbeat: number }[])(
    '$name has $stock stock phrases and $upbeat upbeat words',
    ({ name, stock, upbeat }) => {
      const lowered = texts[name].toLowerCase();
      expect(countPhrases(lowered, STOCK_PHRASES).total).toBe(stock);
      expect(wordsOf(lowered).filter((w) => UPBEAT_WORDS.has(w)).length).toBe(upbeat);
    },
  );

  test('the formal e-mail has no cliché or hedge; the generated one opens with the greeting cliché', () => {
    const formal = texts.FORMAL_EMAIL_SAMPLE.toLowerCase();
    expect(countPhrases(formal, MAIL_CLICHES).total).toBe(0);
    expect(countPhrases(formal, HEDGES).total).toBe(0);
    expect(countPhrases(texts.AI_EMAIL_SAMPLE.split('\n')[2].toLowerCase(), MAIL_CLICHES).total).toBeGreaterThan(0);
  });

  test('the generated-sounding e-mail opens with a subject line', () => {
    expect(texts.AI_EMAIL_SAMPLE.split('\n')[0]).toMatch(/^Subject: /);
  });
});
