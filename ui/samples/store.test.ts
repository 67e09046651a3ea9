import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Reading } from '../scoring/types';

type Store = typeof import('./store');

// A fresh module for every test, so the in-memory list starts empty.
async function freshStore(): Promise<Store> {
  vi.resetModules();
  return import('./store');
}

const reading = (band: Reading['band']): Reading => ({
  scorer: 'style-v2',
  band,
  confidence: 'good',
  wordCount: 40,
  sentenceCount: 3,
  signals: [],
  flags: [
    { index: 0, start: 0, end: 12, text: 'In today’s …', level: 'strong', reasons: ['stock phrase', 'hedging'] },
    { index: 2, start: 30, end: 41, text: 'Moreover …', level: 'watch', reasons: ['connector'] },
  ],
  looksLikeResume: false,
  summary: '',
  raw: 0.7,
});

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { window?: unknown }).window;
});

describe('outside the application', () => {
  beforeEach(() => {
    (globalThis as { window?: unknown }).window = {};
    vi.useFakeTimers();
  });

  test('save, list newest first, get, delete one, delete all', async () => {
    const store = await freshStore();
    vi.setSystemTime(1_000);
    expect(await store.saveSample('first text', reading('high'), 'low', 'Mail')).toBe('mem-1000');
    vi.setSystemTime(3_000);
    expect(await store.saveSample('second\n\ttext  ', reading('low'), 'mixed', '')).toBe('mem-3000');
    vi.setSystemTime(2_000);
    await store.saveSample('third', reading('mixed'), 'high', 'Gmail');

    expect(await store.listSamples()).toEqual([
      { id: 'mem-3000', ts: 3000, source: '', reading: 'low', correction: 'mixed', preview: 'second text' },
      { id: 'mem-2000', ts: 2000, source: 'Gmail', reading: 'mixed', correction: 'high', preview: 'third' },
      { id: 'mem-1000', ts: 1000, source: 'Mail', reading: 'high', correction: 'low', preview: 'first text' },
    ]);
    expect(await store.getSample('mem-1000')).toEqual({
      id: 'mem-1000',
      ts: 1000,
      source: 'Mail',
      reading: 'high',
      correction: 'low',
      text: 'first text',
      scorer: 'style-v2',
      flags: [
        { index: 0, start: 0, end: 12, level: 'strong', reasons: ['stock phrase', 'hedging'] },
        { index: 2, start: 30, end: 41, level: 'watch', reasons: ['connector'] },
      ],
    });
    expect(await store.getSample('mem-9')).toBeNull();

    await store.deleteSample('mem-2000');
    await store.deleteSample('no such id');
    expect((await store.listSamples()).map((s) => s.id)).toEqual(['mem-3000', 'mem-1000']);
    await store.revealSamples();
    await store.deleteAllSamples();
    expect(await store.listSamples()).toEqual([]);
  });

  test('equal times keep their order and only the first of two equal ids is deleted', async () => {
    const store = await freshStore();
    vi.setSystemTime(5_000);
    await store.saveSample('a', reading('high'), 'low', 'A');
    await store.saveSample('b', reading('high'), 'low', 'B');
    expect((await store.listSamples()).map((s) => s.source)).toEqual(['A', 'B']);
    await store.deleteSample('mem-5000');
    expect((await store.listSamples()).map((s) => s.source)).toEqual(['B']);
  });

  test('seedDemo numbers the samples from 0 and keeps their times', async () => {
    const store = await freshStore();
    const seed = (ts: number, source: string) => ({ ts, source, reading: 'high', correction: 'low', text: source, flags: [], scorer: 'x' });
    store.seedDemo([seed(10, 'Mail'), seed(30, 'Gmail'), seed(20, 'Preview')]);
    expect((await store.listSamples()).map((s) => [s.id, s.source])).toEqual([
      ['demo-1', 'Gmail'],
      ['demo-2', 'Preview'],
      ['demo-0', 'Mail'],
    ]);
  });
});

describe('memory preview', () => {
  const a80 = 'a'.repeat(80);
  test.each([
    { name: '81 units', text: `${a80}b`, preview: `${a80}…` },
    { name: '80 units', text: a80, preview: a80 },
    { name: 'white space only', text: ' \n\t\u00a0\u2028 ', preview: '' },
    { name: 'runs and line ends', text: '  one\r\n\r\ntwo \u3000 three ', preview: 'one two three' },
    { name: 'counted in UTF-16 units', text: `${'x'.repeat(79)}😀`, preview: `${'x'.repeat(79)}\ud83d…` },
  ])('$name', async ({ text, preview }) => {
    const store = await freshStore();
    expect(store.memoryPreview(text)).toBe(preview);
  });
});

describe('inside the application', () => {
  function installBridge(answers: Record<string, unknown>) {
    const invoke = vi.fn(async (name: string) => {
      const answer = answers[name];
      if (answer instanceof Error) throw answer.message;
      return answer;
    });
    (globalThis as { window?: unknown }).window = {
      __BRIVEL__: { invoke, listen: vi.fn(), unlisten: vi.fn(), emitTo: vi.fn(), openUrl: vi.fn() },
    };
    return invoke;
  }

  test('each function calls its command with the page sample', async () => {
    const summary = { id: '1-aa', ts: 1, source: 'Mail', reading: 'high', correction: 'low', preview: 'p' };
    const invoke = installBridge({ feedback_save: '17-0a0b0c0d', feedback_list: [summary], feedback_get: { id: '1-aa' } });
    const store = await freshStore();

    expect(await store.saveSample('the text', reading('high'), 'low', 'Mail')).toBe('17-0a0b0c0d');
    const sent = invoke.mock.calls[0] as unknown as [string, { sample: Record<string, unknown> }];
    expect(sent[0]).toBe('feedback_save');
    expect(Object.keys(sent[1])).toEqual(['sample']);
    expect(Object.keys(sent[1].sample)).toEqual(['source', 'reading', 'correction', 'text', 'scorer', 'flags']);
    expect(JSON.stringify(sent[1].sample.flags)).toBe(
      '[{"index":0,"start":0,"end":12,"level":"strong","reasons":["stock phrase","hedging"]},' +
        '{"index":2,"start":30,"end":41,"level":"watch","reasons":["connector"]}]',
    );
    expect(sent[1].sample).toMatchObject({ source: 'Mail', reading: 'high', correction: 'low', text: 'the text', scorer: 'style-v2' });

    expect(await store.listSamples()).toEqual([summary]);
    expect(await store.getSample('1-aa')).toEqual({ id: '1-aa' });
    await store.deleteSample('1-aa');
    await store.deleteAllSamples();
    await store.revealSamples();
    expect(invoke.mock.calls.slice(1)).toEqual([
      ['feedback_list', {}],
      ['feedback_get', { id: '1-aa' }],
      ['feedback_delete', { id: '1-aa' }],
      ['feedback_delete_all', {}],
      ['feedback_reveal', {}],
    ]);
  });

  test('answers of nothing become the empty text, list or null; failures reject', async () => {
    installBridge({ feedback_save: null, feedback_list: null, feedback_get: null, feedback_delete: new Error('Permission denied (os error 13)') });
    const store = await freshStore();
    expect(await store.saveSample('t', reading('low'), 'high', 's')).toBe('');
    expect(await store.listSamples()).toEqual([]);
    expect(await store.getSample('x')).toBeNull();
    await expect(store.deleteSample('x')).rejects.toBe('Permission denied (os error 13)');

    installBridge({ feedback_save: new Error('bad band') });
    await expect(store.saveSample('t', reading('low'), 'high', 's')).rejects.toBe('bad band');
  });
});

test('formatSampleDate shows month, day, year, hour and two-digit minutes', async () => {
  const store = await freshStore();
  const ts = new Date(2026, 10, 30, 14, 5).getTime();
  const text = store.formatSampleDate(ts);
  expect(text).toMatch(/2026/);
  expect(text).toMatch(/:05/);
});
