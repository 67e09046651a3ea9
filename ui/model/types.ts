// The core's model status record, as lm_status and the other model commands answer it and as the
// lm-status event carries it. Keys and their order are the core's.

export type ModelState = 'downloading' | 'ready' | 'absent' | 'error';

export interface CarefulStatus {
  state: ModelState | string;
  enabled: boolean;
  downloaded: number;
  total: number;
  error: string | null;
  name: string;
  license: string;
  bytes: number;
  sources: string[]; // instruct file's address, then the base file's
}

export interface LmStatus {
  state: ModelState | string;
  enabled: boolean;
  downloaded: number;
  total: number;
  error: string | null;
  name: string;
  license: string;
  url: string;
  bytes: number;
  path: string;
  careful?: CarefulStatus;
}
