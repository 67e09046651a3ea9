// The one entry point through which every text is read.

import { callCommand, isInApp } from '../app/bridge';
import type { LmScore, Reading, SourceHint, TextScorer } from './types';
import { scoreTyped } from './pipeline';
import { offThreadScorer } from './offThread';

export { styleCheckMasked, attachContentType, scoreTyped, type MaskedStyle } from './pipeline';

function isFiniteNumber(x: unknown): x is number {
  return typeof x === 'number' && Number.isFinite(x);
}

// The core's answer crosses a process boundary; anything not shaped like a score counts as none.
export function asLmScore(value: unknown): LmScore | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (v.ll !== null && !isFiniteNumber(v.ll)) return null;
  if (!isFiniteNumber(v.n) || !Array.isArray(v.tokens)) return null;
  for (const t of v.tokens as unknown[]) {
    if (typeof t !== 'object' || t === null) return null;
    const token = t as Record<string, unknown>;
    if (!isFiniteNumber(token.s) || !isFiniteNumber(token.e) || !isFiniteNumber(token.ll)) {
      // A non-finite token makes the mean non-finite too; only a null mean is a usable answer then.
      if (v.ll === null) break;
      return null;
    }
  }
  return value as LmScore;
}

async function modelResult(text: string): Promise<LmScore | null> {
  if (!isInApp()) return null;
  try {
    return asLmScore(await callCommand('lm_score', { text }));
  } catch {
    // A failed model run reads like no model at all.
    return null;
  }
}

// One worker per page, started on the first long reading; without workers the page scores itself.
const scoreOffThread = offThreadScorer(
  () => {
    if (typeof Worker === 'undefined') throw new Error('no workers');
    return new Worker(new URL('./scoreWorker.ts', import.meta.url), { type: 'module' });
  },
  scoreTyped,
);

// Shorter texts are read here in a fraction of a second, sooner than a round trip to the worker;
// longer ones take seconds, during which the window stays usable.
export const OFF_THREAD_FROM = 300_000;

export async function score(text: string, hint?: SourceHint | null): Promise<Reading> {
  const lmScore = await modelResult(text);
  return text.length < OFF_THREAD_FROM ? scoreTyped(text, hint, lmScore) : scoreOffThread(text, hint, lmScore);
}

export const textScorer: TextScorer = {
  id: 'local-model+heuristic-v3',
  label: 'Local model + style check',
  onDevice: true,
  score: (text, hint) => score(text, hint),
};
