import type { LmStatus } from './types';

// The host the model files come from, named where the dialog says where the download goes.
export const MODEL_HOST = 'huggingface.co';

// What the browser demonstration shows: main model ready and on, careful check absent.
export const DEMO_LM_STATUS: LmStatus = {
  state: 'ready',
  enabled: true,
  downloaded: 675710816,
  total: 675710816,
  error: null,
  name: 'Qwen2.5-0.5B-Instruct (Q8_0 GGUF)',
  license: 'Apache-2.0',
  url: `https://${MODEL_HOST}/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf`,
  bytes: 675710816,
  path: '~/Library/Application Support/com.ardonix.brivel/models/qwen2.5-0.5b-instruct-q8_0.gguf',
  careful: {
    state: 'absent',
    enabled: false,
    downloaded: 0,
    total: 2736918112,
    error: null,
    name: 'Qwen2.5-1.5B base + Instruct (Q6_K GGUF)',
    license: 'Apache-2.0',
    bytes: 2736918112,
    sources: [],
  },
};

// Decimal megabytes, rounded half up, no digit grouping: 675710816 -> "676 MB".
export function formatMegabytes(bytes: number): string {
  return `${Math.round(bytes / 1_000_000)} MB`;
}

// Share of a download done, 0..100; 0 without a status or a total.
export function downloadPercent(progress: { downloaded: number; total: number } | null | undefined): number {
  if (!progress || !progress.total) return 0;
  return Math.min(100, Math.round((progress.downloaded / progress.total) * 100));
}
