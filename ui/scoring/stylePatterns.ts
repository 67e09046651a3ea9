// Patterns of the style check, with their flags exactly as the signals need them.

export const ASSISTANT_PATTERNS: readonly RegExp[] = [
  /^\W*(sure|absolutely|certainly|of course|great question)[!,.]/im,
  /\bhere'?s (a|an|the|everything|what|how|why|some|to)\b/i,
  /\blet me know if (you'd|you would|you have|there's|there is|you need)/i,
  /\b(i )?hope (this|that) helps\b/i,
  /\bwe can't wait\b/i,
  /\blook forward to (hearing|working|the opportunity)/i,
  /\b(always )?happy to help\b/i,
];

export const LIST_OF_THREE = /\b[\w-]+(?: [\w-]+)?, [\w-]+(?: [\w-]+)?,? and [\w-]+/i;

export const CONTRAST_PAIR_PATTERN = /\b(both|not just|not only)\b[^.!?]{3,60}\b(and|but also|but)\b/gi;

export const NOT_X_ITS_Y_PATTERN = /\b(isn't|is not|aren't|not)\b[^.!?]{2,40}[—–-]\s*(it's|it is|they're)/g;

export const HEADER_LINE_PATTERN = /^\s*(\*\*[^*\n]{3,60}\*\*|#{1,3} .+|\d+\.\s+\*\*)/gm;

export const EMOJI_PATTERN = /\p{Extended_Pictographic}/gu;

export const HASHTAG_PATTERN = /(^|\s)#[A-Za-z]\w+/g;

export const READER_QUESTION_PATTERN = /\b(you|your)\b[^.!]*\?/i;

export const CONTRACTION_PATTERN = /\b\w+'(s|t|re|ve|ll|d|m)\b/g;

export const CASUAL_MARK_PATTERN = /!{2,}|\?{2,}|\.{3}|…|:\)|:\(|\bi\b(?=[ ,])/g;

export const GREETING_START_PATTERN = /^\W*(hi|hey|dear|thanks|thank you|best|sincerely|regards|cheers)\b/i;

export const ASIDE_PATTERN = /\([^)]{1,25}\?\)|\bI owe you\b|\bnot the end of the world\b/gi;

export const NUMBER_RANGE_PATTERN = /(\d)\s*[–—-]\s*(?=\d|present|current)/gi;

export const PIVOT_PUNCTUATION_PATTERN = /\s—\s|—|\s–\s|:\s(?=[a-z])/g;

function isListChar(code: number): boolean {
  return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95 || code === 45;
}

const LIST_OF_THREE_AT = new RegExp(LIST_OF_THREE.source.replace(/^\\b/, ''), 'iy');

// Same answer as LIST_OF_THREE.test. Its first word must run to the end of its run of word
// characters and hyphens (a space or comma follows), so every start inside one run gives the same
// outcome; trying one start per run avoids rescanning long hyphenated runs from every boundary.
export function matchesListOfThree(text: string): boolean {
  if (!text.includes(', ')) return false;
  const n = text.length;
  let i = 0;
  while (i < n) {
    if (!isListChar(text.charCodeAt(i))) {
      i++;
      continue;
    }
    let j = i;
    let firstWordChar = -1;
    for (; j < n; j++) {
      const c = text.charCodeAt(j);
      if (!isListChar(c)) break;
      if (firstWordChar < 0 && c !== 45) firstWordChar = j;
    }
    if (firstWordChar >= 0) {
      LIST_OF_THREE_AT.lastIndex = firstWordChar;
      if (LIST_OF_THREE_AT.test(text)) return true;
    }
    i = j;
  }
  return false;
}

const YOU_WORD = /\b(you|your)\b/gi;
const STOP_MARK = /[.!]/g;

// Same answer as READER_QUESTION_PATTERN.test: some "you" or "your" whose first "?" after it comes
// before any "." or "!". The plain pattern scans from every "you" to the next full stop, which is
// quadratic on a long stretch of them without one; here both next marks are found once and kept
// until the scan passes them.
export function matchesReaderQuestion(text: string): boolean {
  let question = -2;
  let stop = -2;
  YOU_WORD.lastIndex = 0;
  for (let m = YOU_WORD.exec(text); m !== null; m = YOU_WORD.exec(text)) {
    const after = m.index + m[0].length;
    if (question !== -1 && question < after) question = text.indexOf('?', after);
    if (question === -1) return false;
    if (stop !== -1 && stop < after) {
      STOP_MARK.lastIndex = after;
      stop = STOP_MARK.exec(text)?.index ?? -1;
    }
    if (stop === -1 || question < stop) return true;
  }
  return false;
}

// Patterns whose plain form is quadratic on some texts, with a linear test of the same answer.
export const STYLE_LINEAR_TESTS: ReadonlyMap<RegExp, (text: string) => boolean> = new Map([
  [LIST_OF_THREE, matchesListOfThree],
  [READER_QUESTION_PATTERN, matchesReaderQuestion],
]);
