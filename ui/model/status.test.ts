import { describe, expect, test } from 'vitest';
import { DEMO_LM_STATUS, downloadPercent, formatMegabytes } from './status';

describe('formatMegabytes', () => {
  test.each([
    { bytes: 675710816, text: '676 MB' },
    { bytes: 2736918112, text: '2737 MB' },
    { bytes: 338000000, text: '338 MB' },
    { bytes: 1500000, text: '2 MB' }, // halves go up
    { bytes: 1499999, text: '1 MB' },
    { bytes: 0, text: '0 MB' },
  ])('$bytes -> $text', ({ bytes, text }) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });
});

describe('downloadPercent', () => {
  test.each([
    { name: 'half way', progress: { downloaded: 338000000, total: 675710816 }, percent: 50 },
    { name: 'rounded', progress: { downloaded: 1005, total: 2000 }, percent: 50 },
    { name: 'done', progress: { downloaded: 675710816, total: 675710816 }, percent: 100 },
    { name: 'past the total stays at 100', progress: { downloaded: 900, total: 800 }, percent: 100 },
    { name: 'no total', progress: { downloaded: 5, total: 0 }, percent: 0 },
    { name: 'no status', progress: null, percent: 0 },
  ])('$name', ({ progress, percent }) => {
    expect(downloadPercent(progress)).toBe(percent);
  });
});

test('the demonstration status shows the main model ready and the careful check absent', () => {
  expect(DEMO_LM_STATUS.state).toBe('ready');
  expect(DEMO_LM_STATUS.enabled).toBe(true);
  expect(DEMO_LM_STATUS.careful?.state).toBe('absent');
  expect(DEMO_LM_STATUS.careful?.sources).toEqual([]);
  expect(DEMO_LM_STATUS.url.endsWith('/qwen2.5-0.5b-instruct-q8_0.gguf')).toBe(true);
});
