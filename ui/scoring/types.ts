// Records shared by the scorer, the views, the highlighter and the feedback widget.
// All text positions are UTF-16 code units, end exclusive.

export type Band = 'low' | 'mixed' | 'high';

export type Confidence = 'low' | 'medium' | 'good';

// One scored aspect of a text; lean runs from 0 (reads human) to 1 (reads generated).
export interface Signal {
  id: string;
  label: string;
  weight: number;
  lean: number;
  note: string;
}

export type FlagLevel = 'strong' | 'watch';

// One flagged sentence; start/end are offsets into the text after line-end normalisation.
export interface Flag {
  index: number;
  start: number;
  end: number;
  text: string;
  level: FlagLevel;
  reasons: string[];
}

export type ContentTypeId =
  | 'resume'
  | 'cover_letter'
  | 'email_recruiter'
  | 'email_candidate'
  | 'email_client'
  | 'linkedin'
  | 'job_description'
  | 'recruiting_template'
  | 'other';

// The kind of text attached to a reading; note is present only when a capped band ends at its cap.
export interface ContentType {
  type: ContentTypeId;
  label: string;
  hospitality: boolean;
  note?: string;
}

// Where a live text came from, copied from the front-text payload.
export interface SourceHint {
  app?: string;
  window?: string;
  kind?: string;
  bundle?: string;
}

export interface Detection {
  type: ContentTypeId;
  label: string;
  hospitality: boolean;
}

export interface Reading {
  scorer: string;
  band: Band;
  confidence: Confidence;
  wordCount: number;
  sentenceCount: number;
  signals: Signal[];
  flags: Flag[];
  looksLikeResume: boolean;
  summary: string;
  raw: number;
  contentType?: ContentType;
}

export interface Sentence {
  text: string;
  start: number;
  end: number;
  words: string[];
}

export type Span = [start: number, end: number];

// A text with its domain phrases blanked to spaces (same length) and the blanked spans.
export interface MaskedText {
  text: string;
  spans: Span[];
}

export interface LmToken {
  s: number;
  e: number;
  ll: number;
}

// The core's lm_score answer; a non-finite float arrives as null.
export interface LmScore {
  ll: number | null;
  fd: number | null;
  n: number;
  ms: number;
  tokens: LmToken[];
  bino?: number | null;
}

export interface CutPoints {
  floor: number;
  span: number;
  highAt: number;
  mixedAt: number;
  cap?: Band;
  note?: string;
}

// The scorer object the views call; score never rejects.
export interface TextScorer {
  id: string;
  label: string;
  onDevice: boolean;
  score(text: string, hint?: SourceHint): Promise<Reading>;
}
