// The reading of a text as one synchronous step: content type, masked style check, blend. It runs
// on the scorer's own thread (scoreWorker.ts), or on the page's when there is none.

import type { CutPoints, Detection, Flag, LmScore, Reading, SourceHint, Span } from './types';
import { CUT_POINTS, blendWithModel } from './blend';
import { detectContentType } from './contentType';
import { maskDomainPhrases } from './mask';
import { styleCheck } from './styleCheck';
import { eachSentenceEnd, normaliseLineEnds } from './text';
import { withLineTables } from './lineStart';

export interface MaskedStyle {
  style: Reading;
  spans: Span[];
}

// Style check of the masked text, with each flag showing its sentence's own unmasked words.
// Flags are numbered by their sentence in the unmasked text, as the model's flags are: a sentence
// of domain phrases only drops out of the masked text's list and would shift the style check's
// numbers, so two flags of one reading could share an index.
export function styleCheckMasked(text: string, detection: Detection): MaskedStyle {
  const masked = maskDomainPhrases(text);
  const style = styleCheck(masked.text);
  const normalised = normaliseLineEnds(text);
  // The flags are this reading's own, so each takes its unmasked words in place.
  for (const f of style.flags) f.text = normalised.slice(f.start, f.end);
  const flags = numberByUnmaskedSentence(style.flags, normalised, masked.spans.length > 0);
  return {
    style: { ...style, flags, looksLikeResume: detection.type === 'resume' ? true : style.looksLikeResume },
    spans: masked.spans,
  };
}

// Masking turns letters into spaces and never adds a sentence end, so every masked sentence starts
// inside exactly one unmasked sentence; flags are in text order, so one forward walk finds each.
function numberByUnmaskedSentence(flags: Flag[], normalised: string, masked: boolean): Flag[] {
  if (!masked || flags.length === 0) return flags;
  let k = 0;
  let i = -1;
  eachSentenceEnd(normalised, (end) => {
    i++;
    while (k < flags.length && flags[k].start < end) flags[k++].index = i;
    return k < flags.length;
  });
  return flags;
}

export function attachContentType(reading: Reading, detection: Detection, cut: CutPoints): Reading {
  const contentType =
    cut.cap !== undefined && reading.band === cut.cap
      ? { type: detection.type, label: detection.label, hospitality: detection.hospitality, note: cut.note }
      : { type: detection.type, label: detection.label, hospitality: detection.hospitality };
  return { ...reading, contentType };
}

export function scoreTyped(text: string, hint?: SourceHint | null, lmScore?: LmScore | null): Reading {
  // Its line-anchored patterns share one table of line starts per text, dropped on return.
  return withLineTables(() => {
    const detection = detectContentType(text, hint);
    const cut = CUT_POINTS[detection.type];
    const { style, spans } = styleCheckMasked(text, detection);
    const reading = blendWithModel(text, style, lmScore ?? null, cut, spans);
    return attachContentType(reading, detection, cut);
  });
}
