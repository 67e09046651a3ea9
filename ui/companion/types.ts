// Payload of the front-text event.
export interface FrontText {
  pid: number;
  bundle: string;
  kind: string;
  app: string;
  window: string;
  text: string;
}

// A FrontText prepared for scoring.
export interface PreparedText {
  text: string;
  source: string;
}
