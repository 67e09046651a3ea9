import { useState } from 'react';
import type { LmStatus } from './types';

// Placeholder until the model management lands: no status.
export function useLmStatus(_demoModel: boolean): [LmStatus | null, (s: LmStatus | null) => void] {
  return useState<LmStatus | null>(null);
}
