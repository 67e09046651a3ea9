// The page's only way to the saved samples: the feedback commands inside the application, a list
// in memory in the browser demonstration (which has no core to keep them).
import { callCommand, isInApp } from '../app/bridge';
import type { Band, Reading } from '../scoring/types';

// The record the core stores, as feedback_get answers it.
export interface Sample {
  id: string;
  ts: number;
  source: string;
  reading: string;
  correction: string;
  text: string;
  flags: unknown;
  scorer: string;
}

// One entry of feedback_list.
export interface SampleSummary {
  id: string;
  ts: number;
  source: string;
  reading: string;
  correction: string;
  preview: string;
}

export type SeedSample = Omit<Sample, 'id'>;

const memorySamples: Sample[] = [];

const PREVIEW_MAX = 80;

export function memoryPreview(text: string): string {
  const joined = text.split(/\s+/).join(' ').trim();
  return joined.length > PREVIEW_MAX ? `${joined.slice(0, PREVIEW_MAX)}\u2026` : joined;
}

// What feedback_save receives: no id or ts, and each flag without its text.
function sampleToSend(text: string, result: Reading, correction: Band, source: string) {
  return {
    source,
    reading: result.band,
    correction,
    text,
    scorer: result.scorer,
    flags: result.flags.map((f) => ({ index: f.index, start: f.start, end: f.end, level: f.level, reasons: f.reasons })),
  };
}

export async function saveSample(text: string, result: Reading, correction: Band, source: string): Promise<string> {
  const sample = sampleToSend(text, result, correction, source);
  if (isInApp()) {
    const id = await callCommand<string | null | undefined>('feedback_save', { sample });
    return id ?? '';
  }
  const now = Date.now();
  const id = `mem-${now}`;
  memorySamples.push({ ...sample, id, ts: now });
  return id;
}

export async function listSamples(): Promise<SampleSummary[]> {
  if (isInApp()) return (await callCommand<SampleSummary[] | null | undefined>('feedback_list')) ?? [];
  return [...memorySamples]
    .sort((a, b) => b.ts - a.ts)
    .map(({ id, ts, source, reading, correction, text }) => ({
      id,
      ts,
      source,
      reading,
      correction,
      preview: memoryPreview(text),
    }));
}

export async function getSample(id: string): Promise<Sample | null> {
  if (isInApp()) return (await callCommand<Sample | null | undefined>('feedback_get', { id })) ?? null;
  return memorySamples.find((s) => s.id === id) ?? null;
}

export async function deleteSample(id: string): Promise<void> {
  if (isInApp()) {
    await callCommand('feedback_delete', { id });
    return;
  }
  const at = memorySamples.findIndex((s) => s.id === id);
  if (at >= 0) memorySamples.splice(at, 1);
}

export async function deleteAllSamples(): Promise<void> {
  if (isInApp()) {
    await callCommand('feedback_delete_all');
    return;
  }
  memorySamples.length = 0;
}

export async function revealSamples(): Promise<void> {
  await callCommand('feedback_reveal');
}

export function formatSampleDate(ts: number): string {
  return new Date(ts).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}

// Demonstration only: the page entry seeds a few samples for the dialog to show.
export function seedDemo(list: SeedSample[]): void {
  list.forEach((sample, index) => memorySamples.push({ ...sample, id: `demo-${index}` }));
}
