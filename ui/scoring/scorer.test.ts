import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { LmScore, Reading } from './types';
import { normaliseLineEnds, sentencesOf } from './text';

const bridge = vi.hoisted(() => ({ inApp: false, callCommand: vi.fn() }));
vi.mock('../app/bridge', () => ({
  isInApp: () => bridge.inApp,
  callCommand: bridge.callCommand,
}));

const { scoreTyped, textScorer, asLmScore } = await import('./scorer');

const TEMPLATED =
  "In today's fast-paced world, success requires collaboration, innovation, and dedication. Moreover, it is important to note that growth is essential. Furthermore, teams thrive when leaders foster meaningful connection. Ultimately, the journey is the reward.";

// One token per run of non-space characters.
function tokensOf(text: string, ll: number): LmScore {
  const tokens = [...text.matchAll(/\S+/g)].slice(0, 1023).map((m) => ({ s: m.index, e: m.index + m[0].length, ll }));
  return { ll, fd: 0, n: tokens.length, ms: 1, tokens, bino: null };
}

function expectValidReading(r: Reading, text: string): void {
  const normalised = text.replace(/\r\n?/g, '\n');
  expect(['low', 'mixed', 'high']).toContain(r.band);
  expect(['low', 'medium', 'good']).toContain(r.confidence);
  expect(Number.isFinite(r.raw)).toBe(true);
  expect(r.signals.length).toBeGreaterThanOrEqual(9);
  for (const s of r.signals) expect(s.lean >= 0 && s.lean <= 1).toBe(true);
  for (const f of r.flags) {
    expect(f.start).toBeLessThan(f.end);
    expect(normalised.slice(f.start, f.end)).toBe(f.text);
  }
  expect(r.contentType?.label).toBeTypeOf('string');
  expect(JSON.parse(JSON.stringify(r))).toEqual(r);
}

beforeEach(() => {
  bridge.inApp = false;
  bridge.callCommand.mockReset();
});
afterEach(() => vi.restoreAllMocks());

describe('textScorer.score', () => {
  test('outside the application it asks nothing and reads the style alone', async () => {
    const r = await textScorer.score(TEMPLATED);
    expect(bridge.callCommand).not.toHaveBeenCalled();
    expect(r.scorer).toBe('heuristic-v2');
    expect(r).toEqual(scoreTyped(TEMPLATED, undefined, null));
  });

  test('inside it sends the text unchanged and blends the answer', async () => {
    bridge.inApp = true;
    const text = `${TEMPLATED}\r\n${TEMPLATED}`;
    bridge.callCommand.mockResolvedValue(tokensOf(text, -0.5));
    const r = await textScorer.score(text, { app: 'Text Editor' });
    expect(bridge.callCommand).toHaveBeenCalledWith('lm_score', { text });
    expect(r.scorer).toBe('local-model+heuristic-v3');
    expect(r.signals[0].id).toBe('lm');
    expectValidReading(r, text);
  });

  test.each([
    { name: 'a failed command', answer: () => Promise.reject('load: no such file') },
    { name: 'null', answer: () => Promise.resolve(null) },
    { name: 'nothing', answer: () => Promise.resolve(undefined) },
    { name: 'a null mean', answer: () => Promise.resolve({ ...tokensOf(TEMPLATED, -0.5), ll: null }) },
    { name: 'a malformed answer', answer: () => Promise.resolve({ ll: -1, n: 40, tokens: 'no' }) },
    { name: 'too few tokens', answer: () => Promise.resolve({ ...tokensOf(TEMPLATED, -0.5), n: 23 }) },
  ])('$name gives the style-only reading', async ({ answer }) => {
    bridge.inApp = true;
    bridge.callCommand.mockImplementation(answer);
    const r = await textScorer.score(TEMPLATED);
    expect(r).toEqual(scoreTyped(TEMPLATED, undefined, null));
  });

  test('the scorer object names itself', () => {
    expect(textScorer).toMatchObject({ id: 'local-model+heuristic-v3', label: 'Local model + style check', onDevice: true });
  });
});

describe('asLmScore', () => {
  test.each([
    { name: 'well formed', value: { ll: -1, fd: 0, n: 1, ms: 0, tokens: [{ s: 0, e: 1, ll: -1 }], bino: null }, ok: true },
    { name: 'null mean', value: { ll: null, fd: null, n: 1, ms: 0, tokens: [{ s: 0, e: 1, ll: null }], bino: null }, ok: true },
    { name: 'string mean', value: { ll: '-1', n: 1, tokens: [] }, ok: false },
    { name: 'token without ll', value: { ll: -1, n: 1, tokens: [{ s: 0, e: 1 }] }, ok: false },
    { name: 'not an object', value: 'x', ok: false },
  ])('$name', ({ value, ok }) => {
    expect(asLmScore(value) !== null).toBe(ok);
  });
});

describe('scoreTyped', () => {
  const CAREERS = { window: 'Careers at Hotel Nord' };

  test.each([
    { name: 'style high is capped with the note', text: TEMPLATED, lm: null, band: 'mixed', note: true },
    { name: 'blended high is capped with the note', text: TEMPLATED, lm: tokensOf(TEMPLATED, -0.5), band: 'mixed', note: true },
    { name: 'low has no note', text: 'We need a cook who can start Monday.', lm: null, band: 'low', note: false },
  ])('job description: $name', ({ text, lm, band, note }) => {
    const r = scoreTyped(text, CAREERS, lm);
    expect(r.band).toBe(band);
    expect(r.contentType).toEqual({
      type: 'job_description',
      label: 'Job description',
      // The hint says careers; only the text's own words set the hospitality flag.
      hospitality: false,
      ...(note ? { note: "Job ads are boilerplate by nature, so this one can't read above Mixed." } : {}),
    });
    expect(Object.keys(r)).toEqual([
      'scorer', 'band', 'confidence', 'wordCount', 'sentenceCount', 'signals', 'flags', 'looksLikeResume', 'summary', 'raw', 'contentType',
    ]);
  });

  test('a mixed job ad before capping also gets the note', () => {
    const text =
      'We delve into the menu at the old inn. Then we order soup and bread, and later we walk home along the river in the dark because the last bus left early. The owner waved at us from the door. It was cold outside and nobody else was around, so we sang old songs the whole way back to the flat near the station.';
    const r = scoreTyped(text, CAREERS, null);
    expect(r.band).toBe('mixed');
    expect(r.contentType?.note).toBeDefined();
  });

  test('the resume type sets looksLikeResume without damping the weights', () => {
    const r = scoreTyped('Professional Summary\nCalm host with ten years at the front desk.', undefined, null);
    expect(r.contentType?.type).toBe('resume');
    expect(r.looksLikeResume).toBe(true);
    expect(r.signals[0].weight).toBe(0.7);
  });

  test('blanked phrases leave the counts but flags show the unmasked words', () => {
    const text = 'Guest satisfaction matters and we delve into it daily here.';
    const r = scoreTyped(text, undefined, null);
    expect(r.wordCount).toBe(8);
    expect(r.flags).toEqual([
      { index: 0, start: 19, end: 59, text: 'matters and we delve into it daily here.', level: 'watch', reasons: ['Template phrase: “delve into”'] },
    ]);
  });

  test('the model reason finds the style flag, numbered by its unmasked sentence, after a phrase-only sentence', () => {
    const text =
      'We delve into the menu tonight with good friends.\nFront office.\nWe delve into the wine list after that with care.\nThen we walk home slowly along the quiet river path.';
    const r = scoreTyped(text, undefined, tokensOf(text, -0.5));
    const model = 'Very predictable to the local model';
    expect(r.flags.map((f) => [f.index, f.start, f.level, f.reasons])).toEqual([
      [0, 0, 'strong', ['Template phrase: “delve into”', model]],
      [2, 64, 'strong', ['Template phrase: “delve into”', model]],
      [3, 114, 'watch', [model]],
    ]);
  });

  test.each([
    { name: 'a phrase-only first sentence', lead: 'Guest satisfaction, front office, comp set, food and beverage, revpar, adr.\n' },
    { name: 'two phrase-only sentences', lead: 'Front office, comp set, revpar, adr, gop, covers.\nRooms division, team player, p&l, f&b, front office, comp set.\n' },
    { name: 'no phrase-only sentence', lead: 'The bar ran out of ice twice on a very busy night.\n' },
  ])('every flag of a reading has its own index, stable across readings: $name', ({ lead }) => {
    const text = lead + 'We delve into the menu tonight with good friends.\nWe delve into the wine list after that with care.';
    const readings = [scoreTyped(text, undefined, tokensOf(text, -0.5)), scoreTyped(text, undefined, null)];
    const [withModel, styleOnly] = readings;
    const indices = withModel.flags.map((f) => f.index);
    expect(new Set(indices).size).toBe(indices.length);
    // The model flags every sentence here, so each flag's index is its sentence's place in the text.
    const sentences = sentencesOf(normaliseLineEnds(text));
    for (const f of withModel.flags) expect(sentences[f.index].start).toBeLessThanOrEqual(f.start);
    expect(indices).toEqual(sentences.map((_, i) => i));
    // The same sentence keeps its index whether or not the model answered.
    for (const f of styleOnly.flags) expect(withModel.flags.find((g) => g.index === f.index)?.start).toBe(f.start);
    expect(styleOnly.flags.length).toBe(2);
  });
});

describe('bad input gives a valid reading', () => {
  const megabyte = 'The front desk was busy tonight, and the bar ran out of ice twice. '.repeat(15_000);
  test.each([
    { name: 'empty', text: '' },
    { name: 'white space', text: ' \n\t\r\n\u00a0 ' },
    { name: 'one word', text: 'Hello' },
    { name: 'one megabyte', text: megabyte },
    { name: 'a megabyte of blank lines', text: '\n'.repeat(1_000_000) },
    { name: 'a megabyte without any break', text: 'a-'.repeat(500_000) },
    // Read as mail, every recipient cue runs over one long line.
    { name: 'one long line of candidates', text: 'candidates, '.repeat(80_000) },
    { name: 'lone surrogates', text: 'Bad \ud800 pair \udc00 here. And \udbff' },
    { name: 'NUL characters', text: 'A\u0000B\u0000 covers. \u0000' },
    { name: 'only emoji', text: '😀🎉👍🏽‍♂️' },
  ])('$name', ({ text }) => {
    expectValidReading(scoreTyped(text, undefined, null), text);
    expectValidReading(scoreTyped(text, { kind: 'mail' }, tokensOf(text, -1)), text);
    // Speed is the benchmark's business; this only has to finish on a loaded machine.
  }, 120_000);
});
