// The core's model status record, as sent by lm_status and the lm-status event.
export interface LmStatus {
  state: string;
  enabled: boolean;
  [key: string]: unknown;
}
