// Strips an open mail message down to what its sender wrote: quoted replies, forwarded headers,
// phone signatures, the signature block and the closing block go.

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

const CLOSING_SEARCH_LINES = 12;
const CLOSING_MAX_LINES_BELOW = 8;
const CLOSING_MAX_LINE_LENGTH = 70;

export function cleanMail(input: string): string {
  let text = input.replace(/\r\n?/g, '\n');

  // A marker matching at the very start is the message's own header, not a quoted part.
  let cut = -1;
  for (const marker of REPLY_MARKERS) {
    const match = marker.exec(text);
    if (match && match.index > 0 && (cut < 0 || match.index < cut)) cut = match.index;
  }
  if (cut >= 0) text = text.slice(0, cut);

  text = text
    .split('\n')
    .filter((line) => !/^\s*>/.test(line))
    .join('\n');

  const mobile = MOBILE_SIGNATURE_LINE.exec(text);
  if (mobile) text = text.slice(0, mobile.index);

  const lines = text.split('\n');
  const separator = lines.findIndex((line) => line === '--' || line === '-- ');
  if (separator >= 0) lines.length = separator;

  const closing = findClosingLine(lines);
  if (closing >= 0) {
    const below = lines.slice(closing + 1).map((line) => line.trim()).filter((line) => line !== '');
    if (below.length <= CLOSING_MAX_LINES_BELOW && below.every((line) => line.length < CLOSING_MAX_LINE_LENGTH)) {
      lines.length = closing + 1;
    }
  }
  return lines.join('\n').trim();
}

// The lowest sign-off line among the last lines, or -1.
function findClosingLine(lines: readonly string[]): number {
  const lowest = Math.max(0, lines.length - CLOSING_SEARCH_LINES);
  for (let i = lines.length - 1; i >= lowest; i--) {
    if (SIGN_OFF_LINE.test(lines[i])) return i;
  }
  return -1;
}
