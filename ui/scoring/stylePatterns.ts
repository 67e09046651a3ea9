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
