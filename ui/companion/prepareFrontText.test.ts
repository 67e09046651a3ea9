import { describe, expect, test } from 'vitest';
import { prepareFrontText } from './prepareFrontText';
import type { FrontText } from './types';

const mailText = 'I agree.\n\nOn Mon, Ann Lee wrote:\n> Shall we?';

function front(fields: Partial<FrontText>): FrontText {
  return { pid: 42, bundle: 'thunderbird', kind: 'window', app: '', window: '', text: 'hello', ...fields };
}

describe('prepareFrontText', () => {
  test.each([
    { name: 'window text with both names', ft: front({ kind: 'window', app: 'A', window: 'W' }), source: 'Window text: A \u00b7 W' },
    { name: 'empty title left out', ft: front({ kind: 'window', app: 'A' }), source: 'Window text: A' },
    { name: 'empty application left out', ft: front({ kind: 'focused', window: 'W' }), source: 'Text field: W' },
    { name: 'both names empty', ft: front({ kind: 'selection' }), source: 'Selection: ' },
    { name: 'open message', ft: front({ kind: 'mail', app: 'thunderbird' }), source: 'Open message: thunderbird' },
    { name: 'draft', ft: front({ kind: 'draft', app: 'M' }), source: 'Draft: M' },
    { name: 'post', ft: front({ kind: 'post', app: 'S' }), source: 'Post in view: S' },
    {
      name: 'companion record',
      ft: front({ pid: 0, bundle: 'chrome-extension', kind: 'page', app: 'S', window: 'T' }),
      source: 'Page text: S \u00b7 T (Chrome extension)',
    },
    { name: 'empty kind', ft: front({ kind: '', app: 'A' }), source: 'Text: A' },
    { name: 'unlisted kind', ft: front({ kind: 'article', app: 'A' }), source: 'Text: A' },
    { name: 'kind named like an object member', ft: front({ kind: 'constructor', app: 'A' }), source: 'Text: A' },
    { name: 'kind in capitals', ft: front({ kind: 'Mail', app: 'A' }), source: 'Text: A' },
  ])('source: $name', ({ ft, source }) => {
    expect(prepareFrontText(ft).source).toBe(source);
  });

  test.each([
    { kind: 'mail', expected: 'I agree.' },
    { kind: 'draft', expected: mailText },
    { kind: 'page', expected: mailText },
    { kind: 'Mail', expected: mailText },
  ])('text of kind $kind', ({ kind, expected }) => {
    expect(prepareFrontText(front({ kind, text: mailText })).text).toBe(expected);
  });
});
