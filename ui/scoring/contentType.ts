// Decides what kind of text a reading looks at, from the text and where it came from.

import type { ContentTypeId, Detection, SourceHint } from './types';
import { detectResume, matchesPattern, normaliseLineEnds } from './text';
import { lineStartCount, someLineStartAttempt } from './lineStart';

export const CONTENT_TYPE_LABELS: Readonly<Record<ContentTypeId, string>> = {
  resume: 'Resume / summary',
  cover_letter: 'Cover letter',
  email_recruiter: 'Recruiter email',
  email_candidate: 'Candidate email',
  email_client: 'Client email',
  linkedin: 'LinkedIn post / message',
  job_description: 'Job description',
  recruiting_template: 'Recruiting template',
  other: 'General text',
};

export const JOB_AD_CUES: readonly RegExp[] = [
  /^\s*(key\s+|essential\s+|primary\s+)?(responsibilities|duties|functions)\s*:?\s*$/im,
  /^\s*(requirements|qualifications|what you bring|what you'll do|what we offer|benefits|position summary|about the role)\s*:?/im,
  /\bwe are (seeking|looking for)\b|\bis seeking an?\b/i,
  /\breports to\s*:/i,
  /\b(equal opportunity employer|eoe\b)/i,
  /\b(compensation|salary|pay range)\s*:/i,
  /\b\d\+?\s*years?\b[^.\n]{0,40}\b(experience|required|preferred)\b/i,
  /\bmust be able to\b/i,
  /\bthe ideal candidate\b/i,
  /^\s*(join us|apply (today|now))\b/im,
];

export const SUBMITTAL_CUES: readonly RegExp[] = [
  /^\s*candidate\s*(submittal|summary|overview|profile)?\s*:/im,
  /\bsubmittal\b/i,
  /^\s*(current|desired)\s+comp(ensation)?\s*:/im,
  /^\s*comp\s*:/im,
  /^\s*relo(cation)?\s*:/im,
  /^\s*(availability|notice)\s*:/im,
  /^\s*(recruiter\s+)?notes\s*:/im,
  /^\s*position\s*:/im,
  /^\s*(highlights|key strengths)\s*:/im,
];

export const COVER_LETTER_CUES: readonly RegExp[] = [
  /^\s*dear\b/im,
  /\b(apply|applying|application|candidacy)\b/i,
  /\b(position|role|job)\b/i,
  /^\s*(sincerely|regards|best regards|thank you|thanks),?\s*$/im,
  /\bmy resume\b|\bresume is attached\b|\battached (is )?my resume\b/i,
  /\bi('m| am) (writing|applying|excited to apply)\b/i,
  /\b(be considered|hiring manager|for the [^.\n]{0,40}\b(job|position|role|opening))\b/i,
];

export const GREETING_CUES: readonly RegExp[] = [
  /^\s*(hi|hey|hello|dear)\b[^\n]{0,40}[,–-]/im,
  /^\s*(thanks|thank you|best|cheers|regards|best regards)\b[^\n]{0,20}$/im,
  /^[A-Z][a-z]+\s*[,-]\s*$/m,
];

export const RECRUITER_CUES: readonly RegExp[] = [
  /\b(search|role|position|opportunity|opening)\b/i,
  /\b(client|my client|the client)\b/i,
  /\b(base|comp|bonus|relo|relocation)\b/i,
  /\b(open to|interested in|worth a (shot|look)|quick call|10 min|send (you )?the jd|job description)\b/i,
  /\bcandidates?\b.*\bmy way\b|\breferr?als?\b/i,
  /\b(onsite|second round|interview)\b/i,
];

export const CANDIDATE_CUES: readonly RegExp[] = [
  /\b(my|the) (offer( letter)?|resume|current (gm|role|comp))\b/i,
  /\bmy (wife|husband|family|notice|non-compete|start date)\b/i,
  /\bbefore i sign\b|\bstart date\b/i,
  /\bthank(s| you)( so much)? for (the call|speaking|taking the time|sharing the offer)/i,
  /\b(my|i've attached my) (updated )?resume\b/i,
  /\bi('m| am) (open|good|happy) to\b/i,
];

export const CLIENT_CUES: readonly RegExp[] = [
  /\b(resumes|candidates|candidate profiles)\b/i,
  /\b(fee|rate|agreement|terms)\b/i,
  /\b(pass|hold (him|her|them)|move forward with|want to meet)\b/i,
  /\b(search|searches)\b/i,
  /\bset up a call with\b|\bschedule a conversation with\b/i,
];

export const POST_CUES: readonly RegExp[] = [
  /#\w+/,
  /\b(we're hiring|i'm hiring|dm me|tag someone|open to work|connect with me)\b/i,
  /[\u{1F300}-\u{1FAFF}]/u,
];

export const HOSPITALITY_TERMS =
  /\b(hotel|resort|inn|lodge|club|keys|rooms division|front office|fo[m]?|housekeeping|banquets?|catering|f&b|food (and|&) beverage|revpar|adr|gop|occupancy|str\b|comp set|pre-opening|covers|aaa (four|five) diamond|forbes|michelin|medallia|gss|opera( cloud)?|pms|micros|toast|beo|sommelier|exec(utive)? chef|sous chef|culinary|concierge|bell(man| staff| team)|night audit(or)?|dosm|dos\b|ados|gm\b|agm\b|mod\b|guest satisfaction|members?|golf)\b/gi;

export const CANDIDATE_LINE = /^\s*candidate\b/im;
export const CANDIDATE_WRITE_UP: readonly RegExp[] = [
  /^\s*candidate (summary|overview|profile)\s*:/im,
  /^\s*candidate\s*:/im,
];
export const BULLET_LINE = /^\s*[•\-*▪]\s+\S/gm;
export const JOB_AD_INFORMAL_OPENING = /^\s*(hi|hey|dear)\b/im;
export const YEAR_RANGE = /\b(19|20)\d{2}\s*[-–—]\s*((19|20)\d{2}|present|current)\b/gi;
export const SUMMARY_HEADING = /^\s*(professional\s+)?summary\s*$/im;
export const TITLE_LINE = /^\s*(executive|chef|director|general manager|manager)\b[^\n]*\|\s*[^\n]+\|\s*(19|20)\d{2}/im;
export const LETTER_OPENING = /^\s*dear\b/im;
export const LETTER_INFORMAL_OPENING = /^\s*(hi|hey)\b/im;

export type HintClass = { kind: 'none' } | { kind: 'email' } | { kind: 'type'; type: 'linkedin' | 'job_description' };

const MAIL_WORDS = /\b(mail|outlook|gmail|superhuman|spark|airmail|mail\.google)\b/;
const JOB_BOARD_FRAGMENTS = [
  'indeed',
  'ziprecruiter',
  'careers',
  'jobs.',
  '/jobs',
  'hcareers',
  'culinaryagents',
  'workday',
  'greenhouse',
  'lever.co',
];

export function classifyHint(hint: SourceHint | undefined | null): HintClass {
  if (hint === undefined || hint === null) return { kind: 'none' };
  const text = `${hint.app ?? ''} ${hint.window ?? ''} ${hint.bundle ?? ''}`.toLowerCase();
  if (text.includes('linkedin')) return { kind: 'type', type: 'linkedin' };
  if (hint.kind === 'mail' || hint.kind === 'draft' || MAIL_WORDS.test(text)) return { kind: 'email' };
  if (JOB_BOARD_FRAGMENTS.some((f) => text.includes(f))) return { kind: 'type', type: 'job_description' };
  return { kind: 'none' };
}

const CANDIDATE_WORD = /\bcandidates?\b/gi;
const MY_WAY = /\bmy way\b/gi;
const REFERRAL = /\breferr?als?\b/i;
const LINE_TERMINATOR = /[\n\r\u2028\u2029]/g;

// Same answer as the recruiter cue "candidates ... my way" or "referral". The plain pattern
// rescans the rest of the line from every "candidate", which is quadratic on one long line full
// of them; any later "candidate" on the same line sees less of that line, so one try per line is
// enough. The next "my way" is found once and kept until the scan passes it, so no line searches
// the rest of the text again; once none is left, no later line can match.
export function matchesCandidatesMyWay(text: string): boolean {
  if (REFERRAL.test(text)) return true;
  CANDIDATE_WORD.lastIndex = 0;
  let way: RegExpExecArray | null = null;
  for (let c = CANDIDATE_WORD.exec(text); c !== null; c = CANDIDATE_WORD.exec(text)) {
    const after = c.index + c[0].length;
    if (way === null || way.index < after) {
      MY_WAY.lastIndex = after;
      way = MY_WAY.exec(text);
      if (way === null) return false;
    }
    LINE_TERMINATOR.lastIndex = after;
    const lineEnd = LINE_TERMINATOR.exec(text)?.index ?? text.length;
    if (way.index + way[0].length <= lineEnd) return true;
    if (lineEnd >= text.length) return false;
    CANDIDATE_WORD.lastIndex = lineEnd + 1;
  }
  return false;
}

// The first job-ad cue with its tail "\s*:?\s*$" written so that nothing backtracks twice: the two
// white-space runs around the optional colon can only end the line if one of them holds a line
// terminator (or reaches the end), so each run is skipped once without line terminators and the
// line end is looked for right after it. Same matches as the cue.
const RESPONSIBILITIES_HEADING_LINEAR =
  /^\s*(key\s+|essential\s+|primary\s+)?(responsibilities|duties|functions)[^\S\n\r\u2028\u2029]*(?::[^\S\n\r\u2028\u2029]*)?$/im;

// The first submittal cue with "\s*(G)?\s*:" written as "\s*(?:G\s*)?:": the two white-space runs
// around an absent label no longer split one long run in every way. Same matches as the cue.
const CANDIDATE_HEADING_LINEAR = /^\s*candidate\s*(?:(submittal|summary|overview|profile)\s*)?:/im;

const ROLE_WORD = /(executive|chef|director|general manager|manager)\b/iy;
const YEAR_START = /(19|20)\d{2}/y;
const NON_SPACE = /\S/g;

function yearAfterSpaces(text: string, from: number): boolean {
  NON_SPACE.lastIndex = from;
  const d = NON_SPACE.exec(text);
  if (d === null) return false;
  YEAR_START.lastIndex = d.index;
  return YEAR_START.test(text);
}

// Finds the next line feed or bar at or after a position; positions only grow within one
// search, so each scan of the text is made once.
function forwardFinder(text: string, unit: string): (from: number) => number {
  let found = -2;
  return (from) => {
    if (found !== -1 && found < from) found = text.indexOf(unit, from);
    return found === -1 ? text.length : found;
  };
}

// Same answer as TITLE_LINE. The plain pattern retries every bar of a long line against the rest
// of the line, which is quadratic on one long line full of bars. Line starts are tried in order;
// "[^\n]" lets the role line run over carriage returns and the other line terminators, so several
// attempts can share one line-feed line: a later attempt there sees a subset of the bars of an
// earlier one and the same next line, so once one fails, the rest of that line fails too.
export function matchesTitleLine(text: string): boolean {
  const nextLineFeed = forwardFinder(text, '\n');
  const nextBar = forwardFinder(text, '|');
  let failedLineEnd = -1;

  const titleLineAt = (q: number): boolean => {
    ROLE_WORD.lastIndex = q;
    if (!ROLE_WORD.test(text)) return false;
    const r = ROLE_WORD.lastIndex;
    const L = nextLineFeed(r);
    if (L === failedLineEnd) return false;
    const first = nextBar(r);
    if (first >= L) return false;
    failedLineEnd = L;
    // A second bar on the role line, at least one character after the first.
    for (let b = text.indexOf('|', first + 2); b !== -1 && b < L; b = text.indexOf('|', b + 1)) {
      if (yearAfterSpaces(text, b + 1)) return true;
    }
    // Or, when only white space follows the role line's last bar, a bar past the first character
    // of the next line that is not blank.
    const last = text.lastIndexOf('|', L - 1);
    if (L >= text.length) return false;
    NON_SPACE.lastIndex = last + 1;
    const w = NON_SPACE.exec(text);
    if (w === null || w.index < L) return false;
    const M = text.lastIndexOf('\n', w.index) + 1;
    const end = lineEndAt(text, M);
    for (let b = text.indexOf('|', M + 1); b !== -1 && b < end; b = text.indexOf('|', b + 1)) {
      if (yearAfterSpaces(text, b + 1)) return true;
    }
    return false;
  };
  return someLineStartAttempt(text, titleLineAt);
}

function lineEndAt(text: string, from: number): number {
  const i = text.indexOf('\n', from);
  return i === -1 ? text.length : i;
}

// Patterns whose plain form is quadratic on some texts, with a linear test of the same answer.
export const LINEAR_TESTS: ReadonlyMap<RegExp, (text: string) => boolean> = new Map<RegExp, (text: string) => boolean>([
  [RECRUITER_CUES[4], matchesCandidatesMyWay],
  [TITLE_LINE, matchesTitleLine],
  [JOB_AD_CUES[0], (text) => matchesPattern(text, RESPONSIBILITIES_HEADING_LINEAR)],
  [SUBMITTAL_CUES[0], (text) => matchesPattern(text, CANDIDATE_HEADING_LINEAR)],
]);

// True when the pattern matches anywhere, in time linear in the text's length.
export function matchesCue(text: string, pattern: RegExp): boolean {
  const linear = LINEAR_TESTS.get(pattern);
  return linear !== undefined ? linear(text) : matchesPattern(text, pattern);
}

// How many of the patterns match at least once.
export function countMatches(text: string, patterns: readonly RegExp[]): number {
  let n = 0;
  for (const p of patterns) if (matchesCue(text, p)) n++;
  return n;
}

function result(type: ContentTypeId, hospitality: boolean): Detection {
  return { type, label: CONTENT_TYPE_LABELS[type], hospitality };
}

export function detectContentType(text: string, hint?: SourceHint | null): Detection {
  const t = normaliseLineEnds(text);
  const hintClass = classifyHint(hint);
  const hintType = hintClass.kind === 'type' ? hintClass.type : undefined;
  const hospitality = matchesCue(t, HOSPITALITY_TERMS);
  const J = countMatches(t, JOB_AD_CUES);
  const S = countMatches(t, SUBMITTAL_CUES);
  const C = countMatches(t, COVER_LETTER_CUES);
  const G = countMatches(t, GREETING_CUES);

  if (S >= 3 || (S >= 2 && matchesCue(t, CANDIDATE_LINE))) return result('recruiting_template', hospitality);
  if (CANDIDATE_WRITE_UP.some((p) => matchesCue(t, p))) return result('recruiting_template', hospitality);

  const B = lineStartCount(t, BULLET_LINE);
  if (hintType === 'job_description' || J >= 3 || (J >= 2 && B >= 3 && !matchesCue(t, JOB_AD_INFORMAL_OPENING))) {
    return result('job_description', hospitality);
  }

  if (hintType === 'linkedin' || countMatches(t, POST_CUES) >= 2) return result('linkedin', hospitality);

  const Y = lineStartCount(t, YEAR_RANGE);
  if (
    detectResume(t) ||
    (Y >= 1 && B >= 3) ||
    Y >= 2 ||
    matchesCue(t, SUMMARY_HEADING) ||
    matchesCue(t, TITLE_LINE)
  ) {
    return result('resume', hospitality);
  }

  if (C >= 3 && matchesCue(t, LETTER_OPENING) && !matchesCue(t, LETTER_INFORMAL_OPENING)) {
    return result('cover_letter', hospitality);
  }

  const email = hintClass.kind === 'email';
  if (email || G >= 2) {
    const R = countMatches(t, RECRUITER_CUES);
    const K = countMatches(t, CANDIDATE_CUES);
    const L = countMatches(t, CLIENT_CUES);
    const M = Math.max(R, K, L);
    if (M < (email ? 1 : 2)) return result('other', hospitality);
    if (L === M && L >= 2) return result('email_client', hospitality);
    if (K === M) return result('email_candidate', hospitality);
    return result('email_recruiter', hospitality);
  }

  return result('other', hospitality);
}
