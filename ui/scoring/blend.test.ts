import { describe, expect, test } from 'vitest';
import { CUT_POINTS, blendWithModel, capBand, modelPredictability, styleScore } from './blend';
import { styleCheck } from './styleCheck';
import type { Band, CutPoints, Flag, LmScore, LmToken, Reading } from './types';

function style(raw: number, band: Band = 'low', flags: Flag[] = []): Reading {
  return { ...styleCheck('A plain line of text.'), raw, band, flags };
}

// n tokens of equal log-likelihood, each one unit wide.
function uniform(n: number, ll: number, bino?: number | null): LmScore {
  const tokens: LmToken[] = Array.from({ length: n }, (_, i) => ({ s: i, e: i + 1, ll }));
  return { ll, fd: 0, n, ms: 1, tokens, bino };
}

// One token per run of non-space characters, all with the same log-likelihood. n only gates the
// blend, so it is set past the minimum for these short texts.
function tokensOf(text: string, ll: number): LmScore {
  const tokens = [...text.matchAll(/\S+/g)].map((m) => ({ s: m.index, e: m.index + m[0].length, ll }));
  return { ll, fd: 0, n: 30, ms: 1, tokens, bino: null };
}

describe('small functions', () => {
  test.each([
    { band: 'high', cap: 'mixed', expected: 'mixed' },
    { band: 'mixed', cap: 'mixed', expected: 'mixed' },
    { band: 'low', cap: 'mixed', expected: 'low' },
    { band: 'high', cap: undefined, expected: 'high' },
  ] as const)('capBand($band, $cap)', ({ band, cap, expected }) => {
    expect(capBand(band, cap)).toBe(expected);
  });

  test.each([
    { mean: -2.2, type: 'other', P: 1 },
    { mean: -3.2, type: 'other', P: 0 },
    { mean: -5, type: 'other', P: 0 },
    { mean: -2.3, type: 'job_description', P: 0.5 },
  ] as const)('modelPredictability($mean, $type) = $P', ({ mean, type, P }) => {
    expect(modelPredictability(mean, CUT_POINTS[type])).toBeCloseTo(P, 12);
  });

  test.each([
    { raw: 0.4, S: 1 },
    { raw: 0.9, S: 1 },
    { raw: 0.1, S: 0 },
    { raw: 0.25, S: 0.5 },
    { raw: undefined, S: 0 },
  ])('styleScore($raw) = $S', ({ raw, S }) => {
    expect(styleScore(raw)).toBeCloseTo(S, 12);
  });
});

describe('style-only path', () => {
  test.each([
    { name: 'no model', lm: null },
    { name: 'null mean', lm: { ...uniform(40, -1), ll: null } },
    { name: '23 tokens', lm: uniform(23, -1) },
  ])('$name keeps the style reading', ({ lm }) => {
    const s = style(0.5, 'high');
    expect(blendWithModel('x', s, lm, CUT_POINTS.other, [])).toEqual(s);
    expect(blendWithModel('x', s, lm, CUT_POINTS.job_description, [])).toEqual({ ...s, band: 'mixed' });
  });

  test('24 tokens blend', () => {
    expect(blendWithModel('x', style(0), uniform(24, -1), CUT_POINTS.other, []).scorer).toBe('local-model+heuristic-v3');
  });
});

describe('blended score', () => {
  test.each([
    // 0.65 * 0.8 = 0.52: high under the LinkedIn cut points, mixed for a cover letter.
    { name: 'LinkedIn at 0.52', cut: CUT_POINTS.linkedin, lm: uniform(30, -2.8), raw: 0, band: 'high' },
    { name: 'cover letter at 0.52', cut: CUT_POINTS.cover_letter, lm: uniform(30, -2.6), raw: 0, band: 'mixed' },
    { name: 'exactly highAt', cut: { floor: -3, span: 1, highAt: 0.65, mixedAt: 0.35 }, lm: uniform(30, -1), raw: 0, band: 'high' },
    { name: 'exactly mixedAt', cut: { floor: -3, span: 1, highAt: 0.65, mixedAt: 0.35 }, lm: uniform(30, -9), raw: 1, band: 'mixed' },
    { name: 'low', cut: CUT_POINTS.other, lm: uniform(30, -4), raw: 0, band: 'low' },
    { name: 'job ad capped at mixed', cut: CUT_POINTS.job_description, lm: uniform(30, -1), raw: 1, band: 'mixed' },
  ] as { name: string; cut: CutPoints; lm: LmScore; raw: number; band: Band }[])('$name', ({ cut, lm, raw, band }) => {
    expect(blendWithModel('x', style(raw), lm, cut, []).band).toBe(band);
  });

  test.each([
    { bino: -1.2, delta: -0.36, lean: 0, note: 'A second pair of models found it less typical of generated text.' },
    { bino: -0.5, delta: 0.34, lean: 1, note: 'A second pair of models also found it typical of generated text.' },
  ])('careful term for bino $bino', ({ bino, delta, lean, note }) => {
    const base = blendWithModel('x', style(0.25), uniform(30, -2.7), CUT_POINTS.other, []);
    const careful = blendWithModel('x', style(0.25), uniform(30, -2.7, bino), CUT_POINTS.other, []);
    expect(careful.raw - base.raw).toBeCloseTo(delta, 6);
    expect(careful.scorer).toBe('local-model+careful+heuristic-v3');
    expect(careful.signals.map((s) => s.id).slice(0, 3)).toEqual(['lm', 'bino', 'burst']);
    expect(careful.signals[1]).toMatchObject({ label: 'Careful check (two models)', weight: 1.5, lean, note });
    expect(base.signals.map((s) => s.id).slice(0, 2)).toEqual(['lm', 'burst']);
  });

  test.each([
    { name: '20 of 30 kept: whole-text mean', n: 30, expected: -2 },
    { name: '50 of 60 kept: their own mean', n: 60, expected: -3 },
  ])('$name', ({ n, expected }) => {
    // Tokens 0-9 sit on a blanked span and read -1; the rest read -3; lm.ll is set to -2.
    const lm = uniform(n, -3);
    lm.tokens.forEach((t, i) => (t.ll = i < 10 ? -1 : -3));
    lm.ll = -2;
    const r = blendWithModel('x', style(0), lm, CUT_POINTS.other, [[0, 10]]);
    expect(r.signals[0].lean).toBeCloseTo(modelPredictability(expected, CUT_POINTS.other), 12);
  });

  test.each([
    { P: 0.7, raw: 0.28, summary: 'Reads generated: the local model found it very predictable, and the style check agrees.' },
    { P: 0.7, raw: 0.22, summary: 'Reads generated: the local model found it very predictable.' },
    { P: 0.6, raw: 1, summary: 'Reads generated, mostly from writing style.' },
    { P: 0.5, raw: 0, summary: 'Mixed signals between the local model and the style check.' },
    { P: 0, raw: 0, summary: 'Reads like a person wrote it.' },
  ])('summary for P $P, raw $raw', ({ P, raw, summary }) => {
    const r = blendWithModel('x', style(raw), uniform(30, -3.2 + P), CUT_POINTS.other, []);
    expect(r.summary).toBe(summary);
  });

  test.each([
    { P: 0.8, note: 'The local model found the wording very predictable, as generated text usually is.' },
    { P: 0.5, note: 'Somewhat predictable wording for the local model.' },
    { P: 0.2, note: "The local model found the wording less predictable, as people's writing usually is." },
  ])('model signal note for P $P', ({ P, note }) => {
    const lm = blendWithModel('x', style(0), uniform(30, -3.2 + P), CUT_POINTS.other, []).signals[0];
    expect(lm).toMatchObject({ id: 'lm', label: 'Predictability (local model)', weight: 2.5, note });
  });
});

describe('sentence pass', () => {
  const eight = 'one two three four five six seven eight.';
  const seven = 'one two three four five six seven.';

  // -11.2 over eight tokens is a mean of exactly -1.4 (dividing by 8 is exact).
  test.each([
    { name: '8 tokens at exactly -1.4', text: eight, lls: [-11.2, 0, 0, 0, 0, 0, 0, 0], flagged: true },
    { name: '8 tokens just below', text: eight, lls: [-11.3, 0, 0, 0, 0, 0, 0, 0], flagged: false },
    { name: '7 tokens', text: seven, lls: [0, 0, 0, 0, 0, 0, 0], flagged: false },
  ])('$name', ({ text, lls, flagged }) => {
    const lm = tokensOf(text, 0);
    lm.tokens.forEach((t, i) => (t.ll = lls[i]));
    const r = blendWithModel(text, style(1), { ...lm, ll: -1 }, CUT_POINTS.other, []);
    expect(r.band).toBe('high');
    expect(r.flags.length).toBe(flagged ? 1 : 0);
  });

  test('no model reasons when the band is low', () => {
    const text = `${eight} ${eight} ${eight}`;
    const lm = { ...tokensOf(text, -0.1), ll: -9 };
    const r = blendWithModel(text, style(0), lm, CUT_POINTS.other, []);
    expect(r.band).toBe('low');
    expect(r.flags).toEqual([]);
  });

  test('a style flag gains the reason and turns strong; an unflagged sentence gets a watch flag', () => {
    const text = `${eight} ${eight}`;
    const existing: Flag = { index: 0, start: 0, end: 40, text: eight, level: 'watch', reasons: ['Dramatic dash'] };
    const s = style(1, 'high', [existing]);
    const r = blendWithModel(text, s, { ...tokensOf(text, -0.5), ll: -0.5 }, CUT_POINTS.other, []);
    expect(r.flags).toEqual([
      { ...existing, level: 'strong', reasons: ['Dramatic dash', 'Very predictable to the local model'] },
      { index: 1, start: 41, end: 81, text: eight, level: 'watch', reasons: ['Very predictable to the local model'] },
    ]);
    // The style reading's own flag is not changed in place.
    expect(existing.reasons).toEqual(['Dramatic dash']);
  });

  test('CR LF text gets the reason on the same sentences as LF text', () => {
    const lf = `Short line.\n${eight}\n${eight}`;
    const crlf = lf.replace(/\n/g, '\r\n');
    const read = (text: string) => {
      const tokens = tokensOf(text, -3);
      // Only the last sentence is predictable.
      const lastStart = text.lastIndexOf('one');
      for (const t of tokens.tokens) if (t.s >= lastStart) t.ll = -0.5;
      return blendWithModel(text, style(1), { ...tokens, ll: -1 }, CUT_POINTS.other, []).flags;
    };
    expect(read(crlf)).toEqual(read(lf));
    expect(read(lf).map((f) => [f.index, f.start])).toEqual([[2, 53]]);
  });
});
