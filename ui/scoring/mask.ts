// Blanks trade jargon so the style check does not read it as template phrasing. Length and every
// position stay as they were, so flags and model tokens still line up with the original text.

import type { MaskedText, Span } from './types';
import { DOMAIN_PHRASES } from './wordLists';

function isAsciiLetterOrDigit(code: number): boolean {
  return (code >= 97 && code <= 122) || (code >= 48 && code <= 57);
}

// Lower-case copy with one code unit per input unit, so positions carry over unchanged.
function lowerSameLength(text: string): string {
  const lowered = text.toLowerCase();
  if (lowered.length === text.length) return lowered;
  let out = '';
  let runStart = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text[i];
    const low = unit.toLowerCase();
    if (low.length !== 1) {
      out += text.slice(runStart, i).toLowerCase() + unit;
      runStart = i + 1;
    }
  }
  return out + text.slice(runStart).toLowerCase();
}

export function maskDomainPhrases(text: string): MaskedText {
  const copy = lowerSameLength(text);
  const spans: Span[] = [];
  for (const phrase of DOMAIN_PHRASES) {
    for (let p = copy.indexOf(phrase); p !== -1; p = copy.indexOf(phrase, p + phrase.length)) {
      const end = p + phrase.length;
      const before = p === 0 ? 32 : copy.charCodeAt(p - 1);
      const after = end >= copy.length ? 32 : copy.charCodeAt(end);
      if (!isAsciiLetterOrDigit(before) && !isAsciiLetterOrDigit(after)) spans.push([p, end]);
    }
  }
  if (spans.length === 0) return { text, spans };

  const ordered = [...spans].sort((a, b) => a[0] - b[0]);
  const parts: string[] = [];
  let at = 0;
  for (const [start, end] of ordered) {
    if (end <= at) continue;
    const from = Math.max(start, at);
    parts.push(text.slice(at, from), ' '.repeat(end - from));
    at = end;
  }
  parts.push(text.slice(at));
  // join gives one flat string; a chain of += would be flattened again by every later scan.
  return { text: parts.join(''), spans };
}
