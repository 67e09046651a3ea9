// Turns the style check and the local model's answer into one reading, under cut points tuned
// per kind of text.

import type { Band, ContentTypeId, CutPoints, Flag, LmScore, LmToken, Reading, Signal, Span } from './types';
import { clamp01, eachSentenceSpan, normaliseLineEnds } from './text';

export const CUT_POINTS: Readonly<Record<ContentTypeId, CutPoints>> = {
  resume: { floor: -3.5, span: 1, highAt: 0.55, mixedAt: 0.32 },
  cover_letter: { floor: -3.4, span: 1, highAt: 0.55, mixedAt: 0.32 },
  email_recruiter: { floor: -3.5, span: 1, highAt: 0.55, mixedAt: 0.32 },
  email_candidate: { floor: -3.5, span: 1, highAt: 0.55, mixedAt: 0.32 },
  email_client: { floor: -3.5, span: 1, highAt: 0.55, mixedAt: 0.32 },
  linkedin: { floor: -3.6, span: 1, highAt: 0.5, mixedAt: 0.32 },
  job_description: {
    floor: -2.7,
    span: 0.8,
    highAt: 0.55,
    mixedAt: 0.4,
    cap: 'mixed',
    note: "Job ads are boilerplate by nature, so this one can't read above Mixed.",
  },
  recruiting_template: { floor: -3.6, span: 1, highAt: 0.55, mixedAt: 0.32 },
  other: { floor: -3.2, span: 1, highAt: 0.55, mixedAt: 0.32 },
};

export const DEFAULT_CUT_POINTS: CutPoints = CUT_POINTS.other;

export const MODEL_WEIGHT = 0.65;
const STYLE_WEIGHT = 0.35;
const CAREFUL_WEIGHT = 1;
export const CAREFUL_NEUTRAL = -0.84;
export const MIN_MODEL_TOKENS = 24;
export const PREDICTABLE_SENTENCE_LL = -1.4;
const MIN_SENTENCE_TOKENS = 8;
export const BAND_ORDER: readonly Band[] = ['low', 'mixed', 'high'];

export const MODEL_SCORER_ID = 'local-model+heuristic-v3';
export const CAREFUL_SCORER_ID = 'local-model+careful+heuristic-v3';
export const PREDICTABLE_REASON = 'Very predictable to the local model';

export function capBand(band: Band, cap?: Band): Band {
  if (cap === undefined) return band;
  return BAND_ORDER.indexOf(band) > BAND_ORDER.indexOf(cap) ? cap : band;
}

export function modelPredictability(meanLl: number, cut: CutPoints = DEFAULT_CUT_POINTS): number {
  return clamp01((meanLl - cut.floor) / cut.span);
}

export function styleScore(raw: number | undefined | null): number {
  return clamp01(((raw ?? 0) - 0.1) / 0.3);
}

function lmSignal(P: number): Signal {
  return {
    id: 'lm',
    label: 'Predictability (local model)',
    weight: 2.5,
    lean: P,
    note:
      P > 0.66
        ? 'The local model found the wording very predictable, as generated text usually is.'
        : P > 0.33
          ? 'Somewhat predictable wording for the local model.'
          : "The local model found the wording less predictable, as people's writing usually is.",
  };
}

function binoSignal(bino: number): Signal {
  return {
    id: 'bino',
    label: 'Careful check (two models)',
    weight: 1.5,
    lean: clamp01(0.5 + 2 * (bino - CAREFUL_NEUTRAL)),
    note:
      bino > CAREFUL_NEUTRAL
        ? 'A second pair of models also found it typical of generated text.'
        : 'A second pair of models found it less typical of generated text.',
  };
}

function keptMean(tokens: readonly LmToken[], spans: readonly Span[]): number | undefined {
  if (spans.length === 0 || tokens.length === 0) return undefined;
  let sum = 0;
  let kept = 0;
  for (const t of tokens) {
    if (spans.some(([start, end]) => t.e > start && t.s < end)) continue;
    sum += t.ll;
    kept++;
  }
  return kept >= MIN_MODEL_TOKENS ? sum / kept : undefined;
}

// Maps a position in the text as sent to the text with CR LF pairs folded to LF.
function crlfMapper(text: string): (pos: number) => number {
  const pairs: number[] = [];
  for (let i = text.indexOf('\r\n'); i !== -1; i = text.indexOf('\r\n', i + 2)) pairs.push(i);
  if (pairs.length === 0) return (pos) => pos;
  return (pos) => {
    // Pairs wholly before pos: i + 2 <= pos.
    let lo = 0;
    let hi = pairs.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[mid] + 2 <= pos) lo = mid + 1;
      else hi = mid;
    }
    return pos - lo;
  };
}

function lowerBound(values: readonly number[], x: number, strict: boolean): number {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (strict ? values[mid] <= x : values[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Adds the model's reason to sentences it finds very predictable.
function flagPredictableSentences(text: string, tokens: readonly LmToken[], flags: Flag[]): Flag[] {
  const normalised = normaliseLineEnds(text);
  const map = crlfMapper(text);
  const mids = tokens.map((t) => (map(t.s) + map(t.e)) / 2);
  let sorted = true;
  for (let k = 1; k < mids.length; k++) if (mids[k] < mids[k - 1]) sorted = false;

  // Tokens cover at most the first 1024 tokens of a text; sentences past the last token get none.
  let lastMid = -Infinity;
  for (const m of mids) lastMid = Math.max(lastMid, m);
  let i = -1;
  for (const sentence of eachSentenceSpan(normalised)) {
    i++;
    if (sentence.start > lastMid) break;
    let members: number[];
    if (sorted) {
      const from = lowerBound(mids, sentence.start, false);
      const to = lowerBound(mids, sentence.end, true);
      members = [];
      for (let k = from; k < to; k++) members.push(k);
    } else {
      members = [];
      mids.forEach((m, k) => {
        if (m >= sentence.start && m <= sentence.end) members.push(k);
      });
    }
    if (members.length < MIN_SENTENCE_TOKENS) continue;
    let sum = 0;
    for (const k of members) sum += tokens[k].ll;
    if (sum / members.length < PREDICTABLE_SENTENCE_LL) continue;

    // The style flag of this sentence is the one whose range lies inside it (masking keeps
    // positions but may trim a sentence's ends); the scorer numbers style flags by the unmasked
    // sentences too, so a flag that already holds this index is the same sentence's, and no two
    // flags of a reading share an index.
    const own = flags.find((f) => f.start >= sentence.start && f.end <= sentence.end) ?? flags.find((f) => f.index === i);
    if (own !== undefined) {
      own.reasons.push(PREDICTABLE_REASON);
      if (own.reasons.length >= 2) own.level = 'strong';
    } else {
      flags.push({
        index: i,
        start: sentence.start,
        end: sentence.end,
        text: sentence.text,
        level: 'watch',
        reasons: [PREDICTABLE_REASON],
      });
    }
  }
  return flags.sort((a, b) => a.start - b.start);
}

function blendSummary(band: Band, P: number, S: number): string {
  if (band === 'high' && P > 0.66) {
    return 'Reads generated: the local model found it very predictable' + (S > 0.5 ? ', and the style check agrees.' : '.');
  }
  if (band === 'high') return 'Reads generated, mostly from writing style.';
  if (band === 'mixed') return 'Mixed signals between the local model and the style check.';
  return 'Reads like a person wrote it.';
}

export function blendWithModel(
  text: string,
  style: Reading,
  lmScore: LmScore | null | undefined,
  cut: CutPoints = DEFAULT_CUT_POINTS,
  spans: readonly Span[] = [],
): Reading {
  if (lmScore === null || lmScore === undefined || lmScore.ll === null || !(lmScore.n >= MIN_MODEL_TOKENS)) {
    return { ...style, band: capBand(style.band, cut.cap) };
  }
  const tokens = lmScore.tokens ?? [];
  const meanLl = keptMean(tokens, spans) ?? lmScore.ll;
  const P = modelPredictability(meanLl, cut);
  const S = styleScore(style.raw);
  const bino = lmScore.bino;
  const careful = typeof bino === 'number';
  const L = MODEL_WEIGHT * P + STYLE_WEIGHT * S + (careful ? CAREFUL_WEIGHT * (bino - CAREFUL_NEUTRAL) : 0);
  const band = capBand(L >= cut.highAt ? 'high' : L >= cut.mixedAt ? 'mixed' : 'low', cut.cap);

  const signals = [lmSignal(P), ...(careful ? [binoSignal(bino)] : []), ...style.signals];
  let flags = style.flags.map((f) => ({ ...f, reasons: [...f.reasons] }));
  if (band !== 'low') flags = flagPredictableSentences(text, tokens, flags);

  return {
    ...style,
    scorer: careful ? CAREFUL_SCORER_ID : MODEL_SCORER_ID,
    band,
    signals,
    flags,
    summary: blendSummary(band, P, S),
    raw: L,
  };
}
