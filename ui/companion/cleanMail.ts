// Strips an open mail message down to what its sender wrote: quoted replies, forwarded headers,
// phone signatures, the signature block and the closing block go.

import { isSpaceCode, lineStartSearch, withLineTables } from '../scoring/lineStart';

// Where a quoted or forwarded part begins.
export const REPLY_MARKERS: readonly RegExp[] = [
  /^\s*On .{4,200}wrote:\s*$/m,
  /^\s*-{2,}\s*(Original|Forwarded) Message\s*-{2,}\s*$/im,
  /^\s*Begin forwarded message:\s*$/im,
  /^\s*From:\s.+\n(\s*(Sent|Date):\s.+\n)/im,
  /^\s*_{8,}\s*$/m,
];

export const MOBILE_SIGNATURE_LINE =
  /^\s*(sent from my (iphone|ipad|android|phone|mobile)|get outlook for (ios|android)|sent from (mail|outlook) for).*$/im;

export const SIGN_OFF_LINE =
  /^\s*(thanks|thank you|thanks again|many thanks|best|best regards|kind regards|warm regards|regards|sincerely|cheers|respectfully|all the best|talk soon)[,!.]?\s*$/i;

export const QUOTED_LINE = /^\s*>/;

const CLOSING_SEARCH_LINES = 12;
const CLOSING_MAX_LINES_BELOW = 8;
const CLOSING_MAX_LINE_LENGTH = 70;

// Every "\r\n", and every "\r" not followed by "\n", becomes "\n".
function normaliseMailLineEnds(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

// Cuts before the earliest reply marker. A marker matching at the very start is the message's
// own header, not a quoted part. Every marker starts with "^\s*" under the m flag, which the plain
// search retries from every line start of a run of blank lines; the line-start search makes each
// attempt once.
function cutAtReplyMarker(text: string): string {
  let cut = -1;
  for (const marker of REPLY_MARKERS) {
    const at = lineStartSearch(text, marker);
    if (at > 0 && (cut < 0 || at < cut)) cut = at;
  }
  return cut >= 0 ? text.slice(0, cut) : text;
}

function lineEndAt(text: string, from: number): number {
  const i = text.indexOf('\n', from);
  return i === -1 ? text.length : i;
}

// Same result as splitting at "\n", dropping the lines that QUOTED_LINE matches and joining again,
// without an array of every line: kept lines that follow each other are kept as one piece.
function dropQuotedLines(text: string): string {
  const pieces: string[] = [];
  let keptFrom = 0; // start of the current run of kept lines
  for (let start = 0; start <= text.length; ) {
    const end = lineEndAt(text, start);
    let q = start;
    // The line holds no "\n", so white space here never runs into the next line.
    while (q < end && isSpaceCode(text.charCodeAt(q))) q++;
    if (q < end && text.charCodeAt(q) === 62 /* > */) {
      if (start > keptFrom) pieces.push(text.slice(keptFrom, start - 1));
      keptFrom = end + 1;
    }
    start = end + 1;
  }
  if (keptFrom === 0) return text;
  if (keptFrom <= text.length) pieces.push(text.slice(keptFrom));
  return pieces.join('\n');
}

function cutAtMobileSignature(text: string): string {
  const at = lineStartSearch(text, MOBILE_SIGNATURE_LINE);
  return at >= 0 ? text.slice(0, at) : text;
}

// Cuts before the first line that is exactly "--" or "-- ". Like the other cuts it keeps the line
// feed that ends the line above, so the closing-block rule below counts the same lines.
function cutAtSignatureSeparator(text: string): string {
  for (let at = text.indexOf('--'); at !== -1; at = text.indexOf('--', at + 1)) {
    if (at > 0 && text.charCodeAt(at - 1) !== 10) continue;
    const end = lineEndAt(text, at);
    if (end === at + 2 || (end === at + 3 && text.charCodeAt(at + 2) === 32)) return text.slice(0, at);
  }
  return text;
}

// The lowest sign-off line among the last lines, or -1.
function findClosingLine(lines: readonly string[]): number {
  const lowest = Math.max(0, lines.length - CLOSING_SEARCH_LINES);
  for (let i = lines.length - 1; i >= lowest; i--) {
    if (SIGN_OFF_LINE.test(lines[i])) return i;
  }
  return -1;
}

// Only the last lines can hold the closing, so only they are split.
function cutClosingBlock(text: string): string {
  let tailStart = text.length + 1;
  for (let n = 0; n < CLOSING_SEARCH_LINES && tailStart > 0; n++) tailStart = tailStart >= 2 ? text.lastIndexOf('\n', tailStart - 2) + 1 : 0;
  const lines = text.slice(tailStart).split('\n');
  const closing = findClosingLine(lines);
  if (closing < 0) return text;
  const below = lines.slice(closing + 1).map((line) => line.trim()).filter((line) => line !== '');
  if (below.length > CLOSING_MAX_LINES_BELOW || below.some((line) => line.length >= CLOSING_MAX_LINE_LENGTH)) return text;
  lines.length = closing + 1;
  return text.slice(0, tailStart) + lines.join('\n');
}

function trimEnds(text: string): string {
  return text.trim();
}

// The clean-up in its order; each step takes the previous step's text.
export const MAIL_CLEAN_UP_STEPS: readonly { name: string; run: (text: string) => string }[] = [
  { name: 'line ends', run: normaliseMailLineEnds },
  { name: 'reply marker', run: cutAtReplyMarker },
  { name: 'quoted lines', run: dropQuotedLines },
  { name: 'phone signature', run: cutAtMobileSignature },
  { name: 'signature separator', run: cutAtSignatureSeparator },
  { name: 'closing block', run: cutClosingBlock },
  { name: 'trim', run: trimEnds },
];

export function cleanMail(input: string): string {
  // The reply markers share one table of line starts, dropped on return.
  return withLineTables(() => {
    let text = input;
    for (const step of MAIL_CLEAN_UP_STEPS) text = step.run(text);
    return text;
  });
}
