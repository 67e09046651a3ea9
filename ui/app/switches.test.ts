import { describe, expect, test } from 'vitest';
import { readSwitches } from './switches';

describe('readSwitches', () => {
  test.each([
    { search: '', expected: { view: null, demo: null, samples: false, why: false, wrong: false, model: false } },
    {
      search: '?view=gauge&demo=resume',
      expected: { view: 'gauge', demo: 'resume', samples: false, why: false, wrong: false, model: false },
    },
    // Presence switches count by their key alone, whatever the value.
    {
      search: '?demo=x&samples=0&why=no&wrong&model=',
      expected: { view: null, demo: 'x', samples: true, why: true, wrong: true, model: true },
    },
    { search: '?demo=', expected: { view: null, demo: '', samples: false, why: false, wrong: false, model: false } },
  ])('$search', ({ search, expected }) => {
    expect(readSwitches(search)).toEqual(expected);
  });
});
