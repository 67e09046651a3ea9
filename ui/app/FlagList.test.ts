import { describe, expect, test } from 'vitest';
import { rowsToDraw } from './FlagList';

describe('rowsToDraw', () => {
  const range = { startIndex: 10, endIndex: 12, overscan: 2, count: 100 };
  test.each([
    { name: 'the rows in view and the overscan', keep: [], expected: [8, 9, 10, 11, 12, 13, 14] },
    { name: 'a kept row far below is added in order', keep: [40], expected: [8, 9, 10, 11, 12, 13, 14, 40] },
    { name: 'kept rows above and inside are drawn once', keep: [2, 11, 3], expected: [2, 3, 8, 9, 10, 11, 12, 13, 14] },
    // The row whose popup is open is often the focused one too: drawn twice, React keeps an orphan.
    { name: 'a row kept twice, far away, is drawn once', keep: [42, 41, 42, 43], expected: [8, 9, 10, 11, 12, 13, 14, 41, 42, 43] },
    { name: 'none kept (-1) and rows past either end are left out', keep: [-1, 100, 150], expected: [8, 9, 10, 11, 12, 13, 14] },
  ])('$name', ({ keep, expected }) => {
    expect(rowsToDraw(range, keep)).toEqual(expected);
  });
});
