import { describe, expect, test } from 'vitest';
import { decodeDroppedBytes, isAcceptedFile, newestDropWins, readDrop, takeDrop, type DropOutcome } from './drop';

function file(content: BlobPart, name: string, type = ''): File {
  return new File([content], name, { type });
}

describe('isAcceptedFile', () => {
  test.each([
    { name: 'notes.txt', type: '', accepted: true },
    { name: 'README.MD', type: '', accepted: true },
    { name: 'mail.eml', type: '', accepted: true },
    { name: 'page.htm', type: '', accepted: true },
    { name: 'data.CSV', type: '', accepted: true },
    { name: 'anything', type: 'text/x-log', accepted: true },
    { name: 'report.pdf', type: 'application/pdf', accepted: false },
    { name: 'photo.png', type: 'image/png', accepted: false },
    { name: 'txt', type: '', accepted: false },
    { name: 'notes.txt.zip', type: 'application/zip', accepted: false },
  ])('$name ($type) -> $accepted', ({ name, type, accepted }) => {
    expect(isAcceptedFile({ name, type })).toBe(accepted);
  });
});

describe('decodeDroppedBytes', () => {
  test.each([
    { name: 'UTF-8', bytes: [0x47, 0x72, 0xc3, 0xbc, 0xc3, 0x9f, 0x65], text: 'Grüße' },
    { name: 'UTF-8 mark dropped', bytes: [0xef, 0xbb, 0xbf, 0x48, 0x69], text: 'Hi' },
    { name: 'UTF-16 LE with mark', bytes: [0xff, 0xfe, 0x48, 0, 0x69, 0, 0xe9, 0], text: 'Hié' },
    { name: 'UTF-16 BE with mark', bytes: [0xfe, 0xff, 0, 0x48, 0, 0x69, 0x20, 0xac], text: 'Hi€' },
    { name: 'UTF-16 without a mark stays UTF-8', bytes: [0x48, 0, 0x69, 0], text: 'H\0i\0' },
    { name: 'malformed UTF-8 replaced', bytes: [0x61, 0xe2, 0x82, 0x62], text: 'a\uFFFDb' },
  ])('$name', ({ bytes, text }) => {
    expect(decodeDroppedBytes(new Uint8Array(bytes))).toBe(text);
  });
});

describe('readDrop', () => {
  test.each([
    {
      name: 'an accepted file is read as UTF-8 under its name',
      data: { file: file('Grüße aus Köln.', 'note.txt'), plain: 'ignored' },
      expected: { kind: 'text', text: 'Grüße aus Köln.', label: 'note.txt' },
    },
    {
      name: 'a UTF-16 file with a byte-order mark is decoded by it',
      data: { file: file(new Uint8Array([0xff, 0xfe, 0x4f, 0, 0x6b, 0]), 'wide.txt'), plain: '' },
      expected: { kind: 'text', text: 'Ok', label: 'wide.txt' },
    },
    {
      name: 'a file holding NUL bytes is read all the same',
      data: { file: file(new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0x00, 0x00]), 'odd.txt'), plain: '' },
      expected: { kind: 'text', text: 'PK\u0003\u0004\0\0', label: 'odd.txt' },
    },
    {
      name: 'an empty accepted file yields empty text (nothing gets scored)',
      data: { file: file('', 'empty.txt'), plain: '' },
      expected: { kind: 'text', text: '', label: 'empty.txt' },
    },
    {
      name: 'a refused file falls back to the plain text',
      data: { file: file('%PDF', 'a.pdf', 'application/pdf'), plain: 'Some words' },
      expected: { kind: 'text', text: 'Some words', label: 'Dropped text' },
    },
    {
      name: 'a refused file without plain text does nothing',
      data: { file: file('%PDF', 'a.pdf', 'application/pdf'), plain: '' },
      expected: { kind: 'nothing' },
    },
    { name: 'no file and no text does nothing', data: { plain: '' }, expected: { kind: 'nothing' } },
  ])('$name', async ({ data, expected }) => {
    expect(await readDrop(data)).toEqual(expected);
  });

  test('a large file is read whole', async () => {
    const big = file(new Uint8Array(1024 * 1024 + 1).fill(0x61), 'big.txt');
    const outcome = await readDrop({ file: big, plain: '' });
    expect(outcome.kind === 'text' && outcome.text.length).toBe(1024 * 1024 + 1);
  });

  test('a file that cannot be read is named', async () => {
    const broken = Object.assign(new Blob(['x']), { name: 'gone.txt', arrayBuffer: () => Promise.reject(new Error('gone')) });
    expect(await readDrop({ file: broken, plain: 'text' })).toEqual({ kind: 'unreadable', label: 'gone.txt' });
  });

  test('of several dropped files only the first counts', () => {
    const first = file('a', 'a.txt');
    const files = Object.assign([first, file('b', 'b.txt')], { item: (i: number) => [first][i] ?? null });
    const taken = takeDrop({ files: files as unknown as FileList, getData: () => 'plain' });
    expect(taken.file).toBe(first);
    expect(taken.plain).toBe('plain');
  });
});

describe('newestDropWins', () => {
  // Each arrival is a drop's number and its outcome, in the order the outcomes come; a text's or a
  // file's label names it.
  const text = (label: string): DropOutcome => ({ kind: 'text', text: `Words of ${label}.`, label });
  const blank: DropOutcome = { kind: 'text', text: ' \n\t\u00a0', label: 'Dropped text' };
  const nothing: DropOutcome = { kind: 'nothing' };
  const unreadable = (label: string): DropOutcome => ({ kind: 'unreadable', label });

  test.each([
    { name: 'outcomes in drop order are each taken', arrivals: [[1, text('a.txt')], [2, text('B')]], taken: ['a.txt', 'B'] },
    { name: 'a file read after a later text is not taken', arrivals: [[2, text('B')], [1, text('a.txt')]], taken: ['B'] },
    {
      name: 'of three, the middle one first still gives way to the newest',
      arrivals: [[2, text('b.txt')], [3, text('C')], [1, text('a.txt')]],
      taken: ['b.txt', 'C'],
    },
    { name: 'a later blank text holds nothing back', arrivals: [[2, blank], [1, text('a.txt')]], taken: ['a.txt'] },
    { name: 'a later drop with nothing to take holds nothing back', arrivals: [[2, nothing], [1, text('a.txt')]], taken: ['a.txt'] },
    { name: 'a later unreadable file wins like a text', arrivals: [[2, unreadable('g.txt')], [1, text('a.txt')]], taken: ['g.txt'] },
    { name: 'an older unreadable file is not named', arrivals: [[2, text('B')], [1, unreadable('g.txt')]], taken: ['B'] },
  ] as { name: string; arrivals: [number, DropOutcome][]; taken: string[] }[])('$name', ({ arrivals, taken }) => {
    const take = newestDropWins();
    const got = arrivals.filter(([drop, outcome]) => take(drop, outcome)).map(([, o]) => ('label' in o ? o.label : ''));
    expect(got).toEqual(taken);
  });
});
