import { describe, expect, test } from 'vitest';
import { newestStartedWins } from './readingOrder';

// Each step starts a scoring ('start A') or finishes one ('end A'); the result is what was shown.
function run(steps: string[]): string[] {
  const start = newestStartedWins();
  const checks = new Map<string, () => boolean>();
  const shown: string[] = [];
  for (const step of steps) {
    const [what, name] = step.split(' ');
    if (what === 'start') checks.set(name, start());
    else if (checks.get(name)!()) shown.push(name);
  }
  return shown;
}

describe('newest started reading wins', () => {
  test.each([
    { name: 'one scoring is shown', steps: ['start A', 'end A'], shown: ['A'] },
    { name: 'finished in start order: each shown in turn', steps: ['start A', 'start B', 'end A', 'end B'], shown: ['A', 'B'] },
    { name: 'an older text finishing last is dropped', steps: ['start A', 'start B', 'end B', 'end A'], shown: ['B'] },
    {
      name: 'of three, the middle one finishing first still gives way to the newest',
      steps: ['start A', 'start B', 'start C', 'end B', 'end C', 'end A'],
      shown: ['B', 'C'],
    },
    {
      name: 'a newer text still in flight holds nothing back',
      steps: ['start A', 'start B', 'end A', 'start C', 'end C', 'end B'],
      shown: ['A', 'C'],
    },
    {
      name: 'one started after a shown reading is shown when it finishes',
      steps: ['start A', 'start B', 'end B', 'start C', 'end A', 'end C'],
      shown: ['B', 'C'],
    },
  ])('$name', ({ steps, shown }) => {
    expect(run(steps)).toEqual(shown);
  });

  test('each view keeps its own order', () => {
    const main = newestStartedWins();
    const gauge = newestStartedWins();
    const mainOld = main();
    const gaugeNew = gauge();
    expect(gaugeNew()).toBe(true);
    // The gauge's newer scoring says nothing about the main window's.
    expect(mainOld()).toBe(true);
  });
});
