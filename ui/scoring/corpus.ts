// The labelled corpus is a chunk of its own: only the browser demonstration reads it.

import type { ContentTypeId } from './types';

export interface CorpusRecord {
  id: string;
  truth: 'human' | 'ai';
  type: Exclude<ContentTypeId, 'other'>;
  split: 'tune' | 'holdout';
  hint?: { app: string; kind: string };
  edited?: true;
  text: string;
}

export async function loadHospitalityCorpus(): Promise<readonly CorpusRecord[]> {
  const { HOSP } = await import('./hospitality');
  return HOSP;
}
