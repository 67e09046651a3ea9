// Splits a shown text into plain stretches and flag marks. Flag offsets count UTF-16 code units of
// the text after line-end normalisation, so the text is normalised the same way before cutting.

export interface FlagSpan {
  index: number;
  start: number;
  end: number;
  level: string;
  reasons: string[];
}

// A mark cut across parts carries `openStart` in every piece but the first and `openEnd` in every
// piece but the last, so the pieces can be drawn as one mark.
export type Segment =
  | { kind: 'plain'; text: string }
  | { kind: 'mark'; text: string; flag: FlagSpan; openStart?: boolean; openEnd?: boolean };

export function normaliseLineEnds(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

export function highlightSegments(text: string, flags: readonly FlagSpan[]): Segment[] {
  const shown = normaliseLineEnds(text);
  // Array.prototype.sort is stable, so flags with equal starts keep their order.
  const sorted = [...flags].sort((a, b) => a.start - b.start);
  const out: Segment[] = [];
  let pos = 0;
  for (const flag of sorted) {
    if (flag.start < pos) continue; // overlaps the previous mark
    const start = Math.min(flag.start, shown.length);
    const end = Math.min(Math.max(flag.end, start), shown.length);
    if (start > pos) out.push({ kind: 'plain', text: shown.slice(pos, start) });
    out.push({ kind: 'mark', text: shown.slice(start, end), flag });
    pos = end;
  }
  if (pos < shown.length) out.push({ kind: 'plain', text: shown.slice(pos) });
  return out;
}

// A stretch of the shown text that the page lays out on its own, so a long reading only lays out
// and paints the stretches in view. `flags` holds the indices of the marks inside it, whole or cut.
export interface Part {
  segments: Segment[];
  flags: Set<number>;
  chars: number;
  lines: number;
  // Whether the part ends with a line break, so the next one begins a line.
  endsLine: boolean;
}

// Groups segments into parts of at least `minChars` characters and at most twice that (one more
// when a cut would part a surrogate pair), whatever the text. A part ends between two marks, or
// inside a stretch: after a blank line when there is one near the size, else after a line break,
// else after a space, else between two characters as the reader sees them (a run of combining
// marks longer than that is cut inside). A mark longer than the room left is cut across the parts
// it spans, so pointing at any mark lays out and paints no more than an ordinary one.
export function splitIntoParts(segments: readonly Segment[], minChars: number): Part[] {
  const parts: Part[] = [];
  const empty = (): Part => ({ segments: [], flags: new Set(), chars: 0, lines: 1, endsLine: false });
  let cur = empty();
  const close = () => {
    if (cur.segments.length > 0) parts.push(cur);
    cur = empty();
  };
  const add = (seg: Segment) => {
    cur.segments.push(seg);
    cur.chars += seg.text.length;
    for (let i = seg.text.indexOf('\n'); i >= 0; i = seg.text.indexOf('\n', i + 1)) cur.lines++;
    if (seg.kind === 'mark') cur.flags.add(seg.flag.index);
    cur.endsLine = seg.text.endsWith('\n');
  };
  const maxChars = 2 * minChars;
  for (const seg of segments) {
    let text = seg.text;
    if (seg.kind === 'mark') {
      if (cur.chars >= minChars) close();
      let openStart = false;
      while (cur.chars + text.length > maxChars) {
        const cut = cutPoint(text, Math.max(0, minChars - cur.chars - 1), maxChars - cur.chars);
        add({ kind: 'mark', text: text.slice(0, cut), flag: seg.flag, openStart, openEnd: true });
        close();
        text = text.slice(cut);
        openStart = true;
      }
      add(openStart ? { kind: 'mark', text, flag: seg.flag, openStart } : seg);
      continue;
    }
    while (cur.chars + text.length >= minChars) {
      const cut = cutPoint(text, Math.max(0, minChars - cur.chars - 1), Math.max(1, maxChars - cur.chars));
      if (cut <= 0) break;
      add({ kind: 'plain', text: text.slice(0, cut) });
      close();
      text = text.slice(cut);
    }
    if (text !== '') add({ kind: 'plain', text });
  }
  close();
  return parts;
}

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
// How far around the earliest cut a stretch without spaces is searched for the end of a character
// as the reader sees it (a letter with its accents, an emoji with its modifiers and joiners).
const GRAPHEME_SEARCH = 64;

// Where to end a part in a stretch: the length of its first piece, cut no earlier than `from` + 1
// and no later than `upto`; 0 when the stretch ends before `upto` with no place to cut, so the part
// goes on into what follows. Looks only near the size, so a long line costs no more than a short
// one.
function cutPoint(text: string, from: number, upto: number): number {
  const near = text.slice(from, upto);
  const blank = near.indexOf('\n\n');
  if (blank >= 0) return from + blank + 2;
  const line = near.indexOf('\n');
  if (line >= 0) return from + line + 1;
  const space = near.indexOf(' ');
  if (space >= 0) return from + space + 1;
  if (text.length < upto) return 0;
  // The first character boundary after `from`, when one lies near; the search starts a little
  // before it, so it knows the character `from` lies in.
  const back = Math.max(0, from - GRAPHEME_SEARCH);
  for (const { index } of graphemes.segment(text.slice(back, Math.min(upto, from + GRAPHEME_SEARCH)))) {
    if (back + index > from) return back + index;
  }
  const cut = from + 1;
  const code = text.charCodeAt(cut - 1);
  return code >= 0xd800 && code <= 0xdbff ? cut + 1 : cut;
}
