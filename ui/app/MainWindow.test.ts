import { describe, expect, test } from 'vitest';
import type { Reading } from '../scoring/types';
import { confidenceText, flagCountText } from './MainWindow';
import { cutFlagText } from './FlagList';

describe('main window texts', () => {
  test.each([
    { name: '110 units stay whole', text: 'x'.repeat(110), expected: 'x'.repeat(110) },
    { name: '111 units are cut to 110 and an ellipsis', text: 'x'.repeat(111), expected: `${'x'.repeat(110)}…` },
  ])('$name', ({ text, expected }) => {
    expect(cutFlagText(text)).toBe(expected);
  });

  test('the cut counts UTF-16 code units', () => {
    const text = '😀'.repeat(60); // 120 code units
    expect(cutFlagText(text)).toBe(`${'😀'.repeat(55)}…`);
  });

  test.each([
    { n: 0, expected: '0 flagged sentences' },
    { n: 1, expected: '1 flagged sentence' },
    { n: 3, expected: '3 flagged sentences' },
  ])('$n flags', ({ n, expected }) => {
    expect(flagCountText(n)).toBe(expected);
  });

  test.each([
    { confidence: 'low', words: 1, expected: 'Low confidence: only 1 words' },
    { confidence: 'medium', words: 40, expected: 'Medium confidence · 40 words' },
    { confidence: 'good', words: 1, expected: '1 words' },
  ] as const)('confidence $confidence with $words words', ({ confidence, words, expected }) => {
    expect(confidenceText({ confidence, wordCount: words } as Reading)).toBe(expected);
  });
});
