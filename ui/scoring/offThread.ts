// Runs `scoreTyped` on a thread of its own when the engine has workers, and on this thread when it
// has none or the worker cannot run: a reading is always produced.
import type { LmScore, Reading, SourceHint } from './types';

export interface ScoreRequest {
  id: number;
  text: string;
  hint?: SourceHint | null;
  lmScore: LmScore | null;
}

export type ScoreAnswer = { id: number; reading: Reading } | { id: number; error: string };

interface Pending {
  resolve: (r: Reading) => void;
  fallback: () => void;
  long: boolean;
}

// After a text this long the worker's heap holds hundreds of megabytes until its collector runs;
// ending the worker once it is idle gives them back at once, and the next reading starts a new one.
export const LONG_TEXT = 1_000_000;

export type ScoreTyped = (text: string, hint: SourceHint | null | undefined, lmScore: LmScore | null) => Reading;

// `startWorker` gives the worker, or throws when there is none; it is called once, on first use.
export function offThreadScorer(startWorker: () => Worker, scoreHere: ScoreTyped) {
  let worker: Worker | undefined;
  let broken = false;
  let next = 1;
  const pending = new Map<number, Pending>();

  // A worker that fails to load or to run is given up for good; what it held is scored here.
  const giveUp = () => {
    broken = true;
    worker?.terminate();
    worker = undefined;
    const waiting = [...pending.values()];
    pending.clear();
    for (const p of waiting) p.fallback();
  };

  const ensure = (): Worker | undefined => {
    if (worker || broken) return worker;
    try {
      worker = startWorker();
    } catch {
      broken = true;
      return undefined;
    }
    worker.onmessage = ({ data }: MessageEvent<ScoreAnswer>) => {
      const p = pending.get(data.id);
      if (!p) return;
      pending.delete(data.id);
      if (p.long && pending.size === 0) {
        worker?.terminate();
        worker = undefined;
      }
      if ('reading' in data) p.resolve(data.reading);
      else p.fallback();
    };
    worker.onerror = (e) => {
      e.preventDefault();
      giveUp();
    };
    worker.onmessageerror = giveUp;
    return worker;
  };

  return (text: string, hint: SourceHint | null | undefined, lmScore: LmScore | null): Promise<Reading> =>
    new Promise<Reading>((resolve) => {
      const here = () => resolve(scoreHere(text, hint, lmScore));
      const w = ensure();
      if (!w) return here();
      const id = next++;
      pending.set(id, { resolve, fallback: here, long: text.length >= LONG_TEXT });
      try {
        w.postMessage({ id, text, hint: hint ?? null, lmScore } satisfies ScoreRequest);
      } catch {
        pending.delete(id);
        here();
      }
    });
}
