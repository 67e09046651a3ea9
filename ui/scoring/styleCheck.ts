// The model-free half of every reading: nine style signals, their weighted mean, a band that
// a template gate can lower, and the flagged sentences.

import type { Band, Confidence, Flag, Reading, Sentence, Signal } from './types';
import {
  clamp01,
  countPhraseLists,
  detectResume,
  matchesPattern,
  mean,
  movingTypeTokenRatio,
  normaliseLineEnds,
  sentencesOf,
  stdDev,
} from './text';
import { lineStartCount } from './lineStart';
import {
  ASIDE_PATTERN,
  ASSISTANT_PATTERNS,
  CASUAL_MARK_PATTERN,
  CONTRACTION_PATTERN,
  CONTRAST_PAIR_PATTERN,
  EMOJI_PATTERN,
  GREETING_START_PATTERN,
  HASHTAG_PATTERN,
  HEADER_LINE_PATTERN,
  matchesListOfThree,
  NOT_X_ITS_Y_PATTERN,
  NUMBER_RANGE_PATTERN,
  PIVOT_PUNCTUATION_PATTERN,
  matchesReaderQuestion,
} from './stylePatterns';
import {
  CASUAL_WORDS,
  FORMAL_CONNECTORS,
  HEDGES,
  MAIL_CLICHES,
  STOCK_PHRASES,
  UPBEAT_WORDS,
} from './wordLists';

export const STYLE_SCORER_ID = 'heuristic-v2';

// Damping for texts that pass the resume test: rhythm, upbeat wording and texture are normal there.
const RESUME_DAMPING = 0.4;

function countMatches(text: string, pattern: RegExp): number {
  return lineStartCount(text, pattern);
}

function lowerForPhrases(text: string): string {
  const lowered = text.toLowerCase();
  return lowered.includes('’') ? lowered.replace(/’/g, "'") : lowered;
}

// A slice of the text's lowered copy equals the lowered slice when lowering maps each code unit
// to one, which holds unless the text holds a letter that lowers to two (the copy is longer) or a
// capital sigma, whose lowering depends on the letters around it.
function lowersUnitByUnit(T: string, lowered: string): boolean {
  return lowered.length === T.length && !T.includes('Σ');
}

function startsWithConnector(lowered: string): boolean {
  return FORMAL_CONNECTORS.some((c) => lowered.startsWith(c));
}

// Lists counted over the whole text, and over each sentence, in one pass each.
const TEXT_LISTS = [STOCK_PHRASES, MAIL_CLICHES, HEDGES, CASUAL_WORDS] as const;
const SENTENCE_LISTS = [STOCK_PHRASES, HEDGES] as const;

function countUpbeat(words: readonly string[]): number {
  let n = 0;
  for (const w of words) if (UPBEAT_WORDS.has(w)) n++;
  return n;
}

function startsWithLowerAscii(text: string): boolean {
  const c = text.charCodeAt(0);
  return c >= 97 && c <= 122;
}

function quoted(phrase: string): string {
  return `“${phrase}”`;
}

// The last two lines of the trimmed text hold a question mark, and the text's end asks the reader.
function closingQuestion(T: string): boolean {
  const trimmed = T.trim();
  const lastBreak = trimmed.lastIndexOf('\n');
  const tailStart = lastBreak <= 0 ? 0 : trimmed.lastIndexOf('\n', lastBreak - 1) + 1;
  if (trimmed.indexOf('?', tailStart) === -1) return false;
  return matchesReaderQuestion(T.slice(-300));
}

interface Signals {
  signals: Signal[];
  cv: number;
}

// What both the signals and the flags ask of each sentence, found once.
interface SentenceFacts {
  // Lowered as for phrases.
  lowered: string[];
  upbeat: number[];
  connector: boolean[];
  listOfThree: boolean[];
}

function sentenceFacts(sentences: readonly Sentence[], T: string, lowered: string): SentenceFacts {
  const slices = lowersUnitByUnit(T, lowered);
  const facts: SentenceFacts = { lowered: [], upbeat: [], connector: [], listOfThree: [] };
  for (const s of sentences) {
    const low = slices ? lowered.slice(s.start, s.end) : lowerForPhrases(s.text);
    facts.lowered.push(low);
    facts.upbeat.push(countUpbeat(s.words));
    // No connector holds an apostrophe, so the folded ones cannot change this.
    facts.connector.push(startsWithConnector(low));
    facts.listOfThree.push(matchesListOfThree(s.text));
  }
  return facts;
}

function computeSignals(
  T: string,
  lowered: string,
  sentences: Sentence[],
  words: string[],
  facts: SentenceFacts,
  lens: number[],
  resume: boolean,
): Signals {
  const N = words.length;
  const S = sentences.length;
  const R = (x: number): number => (N === 0 ? 0 : (x * 100) / N);
  const cv = lens.length >= 3 ? stdDev(lens) / mean(lens) : 0.5;
  const damp = (w: number): number => (resume ? w * RESUME_DAMPING : w);

  // Sentence rhythm.
  const burst: Signal = {
    id: 'burst',
    label: 'Sentence rhythm',
    weight: damp(0.7),
    lean: clamp01((0.62 - cv) / 0.4),
    note:
      cv < 0.35
        ? 'Sentence lengths are very even.'
        : cv > 0.6
          ? 'Sentence lengths vary a lot, like typical human writing.'
          : 'Sentence lengths vary a moderate amount.',
  };

  // Stock phrasing; mail cliches count half, and not at all in a resume, but are always named.
  const [stockHits, clicheHits, hedgeHits, casualHits] = countPhraseLists(lowered, TEXT_LISTS);
  const P = stockHits.total + (resume ? 0 : 0.5 * clicheHits.total);
  const found = [...stockHits.found, ...clicheHits.found];
  const stock: Signal = {
    id: 'stock',
    label: 'Stock phrasing',
    weight: 2.2,
    lean: clamp01(R(P) / 2.2),
    note:
      found.length > 0
        ? `Uses common template phrases (${found.slice(0, 4).map(quoted).join(', ')}).`
        : 'No common template phrases found.',
  };

  let upbeat = 0;
  for (const u of facts.upbeat) upbeat += u;
  const U = R(upbeat);
  const buzz: Signal = {
    id: 'buzz',
    label: 'Generic upbeat wording',
    weight: damp(1.6),
    lean: clamp01((U - 2) / 5),
    note: U >= 5 ? 'Leans on broad, upbeat words (success, valuable, ensure, experience).' : 'Wording is mostly concrete.',
  };

  let G = 0;
  for (const c of facts.connector) if (c) G++;
  const trans: Signal = {
    id: 'trans',
    label: 'Formal transitions',
    weight: 0.8,
    lean: clamp01((S > 0 ? G / S : 0) / 0.25),
    note: G >= 1 ? `${G} sentence(s) open with a formal connector like “Moreover”.` : 'Few formal connectors.',
  };

  const H = hedgeHits.total;
  const hedge: Signal = {
    id: 'hedge',
    label: 'Hedging',
    weight: 0.5,
    lean: clamp01(R(H) / 2.5),
    note: H >= 1 ? 'Leans on soft qualifiers (may, can help, typically).' : 'Little hedging.',
  };

  let A = 0;
  for (const p of ASSISTANT_PATTERNS) if (matchesPattern(T, p)) A++;
  let L3 = 0;
  for (const l of facts.listOfThree) if (l) L3++;
  const B = countMatches(T, CONTRAST_PAIR_PATTERN);
  const X = countMatches(lowered, NOT_X_ITS_Y_PATTERN);
  const HD = countMatches(T, HEADER_LINE_PATTERN);
  const E = countMatches(T, EMOJI_PATTERN);
  const HT = countMatches(T, HASHTAG_PATTERN);
  const Q = closingQuestion(T) ? 1 : 0;
  const patternScore =
    0.3 * A +
    ((S > 0 ? L3 / S : 0) / 0.25) * 0.5 +
    0.12 * B +
    0.35 * X +
    Math.min(1, HD / 3) * 0.5 +
    Math.min(1, (E + HT) / 3) * 0.5 +
    0.2 * Q;
  const patternParts: string[] = [];
  if (L3 >= 1) patternParts.push(`${L3} tidy list(s) of three`);
  if (HD >= 1) patternParts.push('bold or numbered headers');
  if (E + HT >= 1) patternParts.push('emoji/hashtag sign-off');
  if (X >= 1) patternParts.push('“not X — it\'s Y” line');
  const pattern: Signal = {
    id: 'pattern',
    label: 'Template structure',
    weight: 1.3,
    lean: clamp01(patternScore),
    note: patternParts.length > 0 ? patternParts.join(', ') : 'Little templated structure.',
  };

  const V = movingTypeTokenRatio(words);
  const lex: Signal = {
    id: 'lex',
    label: 'Word variety',
    weight: 0.3,
    lean: clamp01((V - 0.72) / 0.15),
    note: V > 0.75 ? 'Vocabulary is broad and polished.' : 'Vocabulary is everyday and repeats naturally.',
  };

  const Ct = countMatches(lowered, CONTRACTION_PATTERN);
  const Cw = casualHits.total;
  const Cm = countMatches(T, CASUAL_MARK_PATTERN);
  let F = 0;
  let Lc = 0;
  for (const s of sentences) {
    if (s.words.length <= 4 && !s.text.includes(':') && !s.text.includes('#') && !GREETING_START_PATTERN.test(s.text)) F++;
    if (startsWithLowerAscii(s.text)) Lc++;
  }
  const As = countMatches(T, ASIDE_PATTERN);
  const K = R(Ct) * 0.1 + R(Cw) * 2 + R(Cm) * 1.5 + R(F) * 1 + R(Lc) * 1.5 + R(As) * 2;
  const texture: Signal = {
    id: 'texture',
    label: 'Personal texture',
    weight: damp(1.4),
    lean: clamp01(0.5 - K / 3),
    note: K > 1.5 ? 'Has fragments, asides or casual marks people tend to type.' : 'Few casual asides or fragments.',
  };

  // Number and date ranges are not dramatic dashes.
  const T2 = T.replace(NUMBER_RANGE_PATTERN, '$1 ');
  const D = countMatches(T2, PIVOT_PUNCTUATION_PATTERN);
  const punct: Signal = {
    id: 'punct',
    label: 'Punctuation habits',
    weight: 0.5,
    lean: clamp01(R(D) / 1.2),
    note: D >= 1 ? 'Uses em dashes or colons as dramatic pivots.' : 'Plain punctuation.',
  };

  return { signals: [burst, stock, buzz, trans, hedge, pattern, lex, texture, punct], cv };
}

function bandOf(raw: number, byId: (id: string) => number): Band {
  let band: Band = raw < 0.2 ? 'low' : raw < 0.3 ? 'mixed' : 'high';
  const gate = Math.max(byId('stock'), 0.9 * byId('buzz'), 0.9 * byId('pattern'), byId('trans'));
  if (band === 'high' && gate < 0.5) band = 'mixed';
  if (band === 'mixed' && gate < 0.25) band = 'low';
  return band;
}

function confidenceOf(N: number): Confidence {
  return N < 80 ? 'low' : N < 250 ? 'medium' : 'good';
}

function flagSentences(sentences: Sentence[], facts: SentenceFacts, lens: number[], cv: number): Flag[] {
  const meanLen = mean(lens);
  const flags: Flag[] = [];
  sentences.forEach((sentence, i) => {
    const reasons: string[] = [];
    const [stock, hedges] = countPhraseLists(facts.lowered[i], SENTENCE_LISTS);
    const template = stock.found.length > 0;
    if (template) reasons.push(`Template phrase: “${stock.found[0]}”`);
    if (facts.connector[i]) reasons.push('Opens with a formal connector');
    if (facts.listOfThree[i]) reasons.push('Tidy list of three');
    if (hedges.total >= 2) reasons.push('Stacked hedges');
    if (cv < 0.35 && sentence.words.length >= 12 && Math.abs(sentence.words.length - meanLen) <= 3) {
      reasons.push('Same length as its neighbours');
    }
    if (sentence.text.includes('—')) reasons.push('Dramatic dash');
    if (facts.upbeat[i] >= 3) reasons.push('Packed with upbeat filler words');
    if (!template && reasons.length < 2) return;
    flags.push({
      index: i,
      start: sentence.start,
      end: sentence.end,
      text: sentence.text,
      level: template && reasons.length >= 2 ? 'strong' : 'watch',
      reasons,
    });
  });
  return flags;
}

function summaryOf(band: Band, signals: Signal[]): string {
  if (band === 'low') return 'Reads like a person wrote it.';
  const ranked = [...signals].sort((x, y) => y.lean * y.weight - x.lean * x.weight);
  const a = ranked[0].label.toLowerCase();
  const b = ranked[1].label.toLowerCase();
  return band === 'high' ? `Reads generated, mostly from ${a} and ${b}.` : `Mixed signals; ${a} and ${b} stand out.`;
}

export function styleCheck(text: string): Reading {
  const T = normaliseLineEnds(text);
  const sentences = sentencesOf(T);
  // Words never cross a sentence edge (edges are terminators, line feeds and white space), so
  // the sentences' words in order are exactly the text's words.
  let wordCount = 0;
  for (const s of sentences) wordCount += s.words.length;
  const words = new Array<string>(wordCount);
  let w = 0;
  for (const s of sentences) for (const word of s.words) words[w++] = word;
  const lowered = lowerForPhrases(T);
  const facts = sentenceFacts(sentences, T, lowered);
  const lens = sentences.filter((s) => s.words.length >= 3).map((s) => s.words.length);
  const resume = detectResume(T);
  const { signals, cv } = computeSignals(T, lowered, sentences, words, facts, lens, resume);

  let weighted = 0;
  let weights = 0;
  for (const s of signals) weighted += s.lean * s.weight;
  for (const s of signals) weights += s.weight;
  const raw = weighted / weights;
  const band = bandOf(raw, (id) => signals.find((s) => s.id === id)!.lean);

  return {
    scorer: STYLE_SCORER_ID,
    band,
    confidence: confidenceOf(words.length),
    wordCount: words.length,
    sentenceCount: sentences.length,
    signals,
    flags: flagSentences(sentences, facts, lens, cv),
    looksLikeResume: resume,
    summary: summaryOf(band, signals),
    raw,
  };
}
