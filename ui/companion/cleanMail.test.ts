import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { describe, expect, test } from 'vitest';
import { MAIL_CLEAN_UP_STEPS, QUOTED_LINE, SIGN_OFF_LINE, cleanMail } from './cleanMail';
import { scoreTyped } from '../scoring/pipeline';

const nineShortLines = Array.from({ length: 9 }, (_, i) => `line ${i + 1}`).join('\n');
const eightShortLines = Array.from({ length: 8 }, (_, i) => `line ${i + 1}`).join('\n');

describe('cleanMail', () => {
  test.each([
    {
      name: 'reply marker and quoted line',
      input: 'I agree with the plan.\n\nOn Mon, 3 Jun 2024, Ann Lee wrote:\n> Shall we go ahead?',
      expected: 'I agree with the plan.',
    },
    {
      name: 'CR LF and lone CR line ends',
      input: 'I agree.\r\n\r\nOn Mon, Ann Lee wrote:\r\n> Shall we?\rmore',
      expected: 'I agree.',
    },
    {
      name: 'a header at the very start is no reply marker, even when it comes again',
      input: 'From: Ann <ann@example.com>\nSent: Monday\nTo: me\n\nHello there.\nFrom: Bob\nSent: Tuesday\nOld text',
      expected: 'From: Ann <ann@example.com>\nSent: Monday\nTo: me\n\nHello there.\nFrom: Bob\nSent: Tuesday\nOld text',
    },
    {
      name: 'a later marker of another pattern still cuts',
      input: 'From: Ann\nDate: Monday\n\nHello there.\nOn Tue, Bob Smith wrote:\nOld text',
      expected: 'From: Ann\nDate: Monday\n\nHello there.',
    },
    {
      name: 'From line followed by a Date line further down',
      input: 'Fine by me.\n\nFrom: Ann\nDate: Monday\nSubject: plan',
      expected: 'Fine by me.',
    },
    {
      name: 'From line without Sent or Date below is kept',
      input: 'Fine by me.\nFrom: the desk of Ann\nSubject: plan',
      expected: 'Fine by me.\nFrom: the desk of Ann\nSubject: plan',
    },
    {
      name: 'a marker that matches only at the start cuts nothing',
      input: 'On Mon, Ann Lee wrote:\nhello',
      expected: 'On Mon, Ann Lee wrote:\nhello',
    },
    {
      name: 'too short a name between On and wrote',
      input: 'Hello.\nOn me wrote:\nstill here',
      expected: 'Hello.\nOn me wrote:\nstill here',
    },
    { name: 'original message header', input: 'Yes.\n----- Original Message -----\nold', expected: 'Yes.' },
    { name: 'forwarded message header in small letters', input: 'FYI\n--forwarded message--\nold', expected: 'FYI' },
    { name: 'begin forwarded message', input: 'FYI\nBegin forwarded message:\nold', expected: 'FYI' },
    { name: 'line of eight underscores', input: 'Yes.\n________\nold', expected: 'Yes.' },
    { name: 'seven underscores are kept', input: 'Yes.\n_______\nnew', expected: 'Yes.\n_______\nnew' },
    {
      name: 'quoted lines anywhere go',
      input: 'first\n> quoted\n   >> deeper\nsecond',
      expected: 'first\nsecond',
    },
    { name: 'phone signature', input: 'On my way.\n\nSent from my iPhone\nlater', expected: 'On my way.' },
    { name: 'phone signature inside a line', input: 'Done.\nget Outlook for Android now', expected: 'Done.' },
    { name: 'phone signature at the start empties the text', input: 'Sent from my phone', expected: '' },
    { name: 'signature separator', input: 'See you.\n--\nAnn Lee\nAcme', expected: 'See you.' },
    { name: 'signature separator with a space', input: 'See you.\n-- \nAnn Lee', expected: 'See you.' },
    {
      name: 'the separator cut keeps the line feed above it, so the closing search counts from there',
      input: 'Hi.\nBest,\n\n\n\na\nb\nc\nd\ne\nf\ng\nh\n--',
      expected: 'Hi.\nBest,\n\n\n\na\nb\nc\nd\ne\nf\ng\nh',
    },
    {
      name: 'separator and phone signature cut alike before the closing search',
      input: 'Hi.\nBest,\n\n\n\na\nb\nc\nd\ne\nf\ng\nh\nSent from my iPhone',
      expected: 'Hi.\nBest,\n\n\n\na\nb\nc\nd\ne\nf\ng\nh',
    },
    { name: 'three dashes are no separator', input: 'See you.\n---\nAnn Lee', expected: 'See you.\n---\nAnn Lee' },
    {
      name: 'closing block with a name and a phone number',
      input: 'The report is attached.\n\nBest regards,\nAnn Lee\n+1 555 0100',
      expected: 'The report is attached.\n\nBest regards,',
    },
    {
      name: 'closing block of eight short lines',
      input: `The report is attached.\nThanks!\n${eightShortLines}`,
      expected: 'The report is attached.\nThanks!',
    },
    {
      name: 'nine lines below the closing keep it',
      input: `The report is attached.\nThanks!\n${nineShortLines}`,
      expected: `The report is attached.\nThanks!\n${nineShortLines}`,
    },
    {
      name: 'a line of 70 characters below the closing keeps it',
      input: `Attached.\nRegards\n${'x'.repeat(70)}`,
      expected: `Attached.\nRegards\n${'x'.repeat(70)}`,
    },
    {
      name: 'a line of 69 characters below the closing goes',
      input: `Attached.\nRegards\n${'x'.repeat(69)}`,
      expected: 'Attached.\nRegards',
    },
    {
      name: 'closing twelve lines from the end is found',
      input: `Attached.\nCheers,\nAnn${'\n'.repeat(10)}`,
      expected: 'Attached.\nCheers,',
    },
    {
      name: 'closing thirteen lines from the end is not found',
      input: `Attached.\nCheers,\nAnn${'\n'.repeat(11)}`,
      expected: 'Attached.\nCheers,\nAnn',
    },
    {
      name: 'a closing phrase inside a sentence is no closing line',
      input: 'Thanks for the report.\nAnn',
      expected: 'Thanks for the report.\nAnn',
    },
    { name: 'white space trimmed', input: '  \n hello \n\n', expected: 'hello' },
  ])('$name', ({ input, expected }) => {
    expect(cleanMail(input)).toBe(expected);
  });
});

describe('the line steps agree with splitting into lines', () => {
  // The steps as first written: split at line feeds, work on the array, join again.
  const byLines: Record<string, (text: string) => string> = {
    'quoted lines': (text) =>
      text
        .split('\n')
        .filter((line) => !QUOTED_LINE.test(line))
        .join('\n'),
    'signature separator': (text) => {
      const lines = text.split('\n');
      const separator = lines.findIndex((line) => line === '--' || line === '-- ');
      if (separator < 0) return text;
      // Everything from the separator line's first character on goes; the line feed above stays.
      return lines.slice(0, separator).map((line) => `${line}\n`).join('');
    },
    'closing block': (text) => {
      const lines = text.split('\n');
      let closing = -1;
      for (let i = lines.length - 1; i >= Math.max(0, lines.length - 12); i--) {
        if (SIGN_OFF_LINE.test(lines[i])) {
          closing = i;
          break;
        }
      }
      if (closing >= 0) {
        const below = lines.slice(closing + 1).map((line) => line.trim()).filter((line) => line !== '');
        if (below.length <= 8 && below.every((line) => line.length < 70)) lines.length = closing + 1;
      }
      return lines.join('\n');
    },
  };
  const pieces = ['\n', '\n', '\n\n', ' ', '\t', '\r', '\u2028', '\u00a0', '>', ' >', '--', '-- ', '---', '-', 'x', 'Ann', 'Thanks', 'Best regards,', 'cheers!', 'x'.repeat(70)];
  test.each(Object.keys(byLines).map((name) => ({ name })))('$name', ({ name }) => {
    const step = MAIL_CLEAN_UP_STEPS.find((s) => s.name === name)!;
    let s = name.length;
    const next = () => {
      s = (s * 1664525 + 1013904223) >>> 0;
      return s / 2 ** 32;
    };
    let changed = 0;
    for (let i = 0; i < 5000; i++) {
      const n = Math.floor(next() * 30);
      let text = '';
      for (let k = 0; k < n; k++) text += pieces[Math.floor(next() * pieces.length)];
      const expected = byLines[name](text);
      if (expected !== text) changed++;
      expect(step.run(text), JSON.stringify(text)).toBe(expected);
    }
    // The generator must make the step cut as well as keep.
    expect(changed).toBeGreaterThan(250);
  });
});

// A clean-up or a reading of a long text must leave nothing of it behind once it has returned: a
// text of blank lines once left tables of every line start on the heap.
describe('nothing is kept after it returns', () => {
  setFlagsFromString('--expose-gc');
  const gc = runInNewContext('gc') as () => void;
  const heapAfterGc = (): number => {
    gc();
    gc();
    return process.memoryUsage().heapUsed;
  };
  test.each([
    { name: 'cleanMail', run: (text: string) => cleanMail(text).length },
    { name: 'scoreTyped', run: (text: string) => scoreTyped(text, null, null).wordCount },
  ])('$name', ({ run }) => {
    run('Hi.\n\nOn Mon, Ann wrote:\n> Yes');
    const text = '\n'.repeat(1_500_000);
    const before = heapAfterGc();
    expect(run(text)).toBe(0);
    const kept = heapAfterGc() - before;
    // A table of the text's line starts alone would take 12 MB.
    expect(kept).toBeLessThan(6_000_000);
  }, 120_000);
});
