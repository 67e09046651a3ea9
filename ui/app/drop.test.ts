import { describe, expect, test } from 'vitest';
import { isAcceptedFile, MAX_DROP_BYTES, readDrop, takeDrop } from './drop';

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

describe('readDrop', () => {
  test.each([
    {
      name: 'an accepted file is read as UTF-8 under its name',
      data: { file: file('Grüße aus Köln.', 'note.txt'), plain: 'ignored' },
      expected: { kind: 'text', text: 'Grüße aus Köln.', label: 'note.txt' },
    },
    {
      name: 'a byte-order mark is dropped',
      data: { file: file(new Uint8Array([0xef, 0xbb, 0xbf, 0x48, 0x69]), 'bom.txt'), plain: '' },
      expected: { kind: 'text', text: 'Hi', label: 'bom.txt' },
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
    {
      name: 'a binary file with a text name is refused with a message',
      data: { file: file(new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0x00, 0x00]), 'fake.txt'), plain: '' },
      expected: { kind: 'refused', message: '“fake.txt” is not a text file.' },
    },
  ])('$name', async ({ data, expected }) => {
    expect(await readDrop(data)).toEqual(expected);
  });

  test('a file over the size limit is refused without being read', async () => {
    const big = file(new Uint8Array(MAX_DROP_BYTES + 1).fill(0x61), 'big.txt');
    expect(await readDrop({ file: big, plain: '' })).toEqual({
      kind: 'refused',
      message: '“big.txt” is too large to score (over 256 KB).',
    });
  });

  test('of several dropped files only the first counts', () => {
    const first = file('a', 'a.txt');
    const files = Object.assign([first, file('b', 'b.txt')], { item: (i: number) => [first][i] ?? null });
    const taken = takeDrop({ files: files as unknown as FileList, getData: () => 'plain' });
    expect(taken.file).toBe(first);
    expect(taken.plain).toBe('plain');
  });
});
