// Splits a shown text into plain stretches and flag marks. Flag offsets count UTF-16 code units of
// the text after line-end normalisation, so the text is normalised the same way before cutting.

export interface FlagSpan {
  index: number;
  start: number;
  end: number;
  level: string;
  reasons: string[];
}

export type Segment =
  | { kind: 'plain'; text: string }
  | { kind: 'mark'; text: string; flag: FlagSpan };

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
// and paints the stretches in view. `flags` holds the indices of the marks inside it.
export interface Part {
  segments: Segment[];
  flags: Set<number>;
  chars: number;
  lines: number;
}

// Groups segments into parts of at least `minChars` characters. A part ends only after a line
// break inside a plain stretch (at a blank line when there is one), so marks are never cut and
// every part begins at the start of a line: the parts stacked show exactly the text as one block.
export function splitIntoParts(segments: readonly Segment[], minChars: number): Part[] {
  const parts: Part[] = [];
  let cur: Part = { segments: [], flags: new Set(), chars: 0, lines: 1 };
  const close = () => {
    if (cur.segments.length > 0) parts.push(cur);
    cur = { segments: [], flags: new Set(), chars: 0, lines: 1 };
  };
  const add = (seg: Segment) => {
    cur.segments.push(seg);
    cur.chars += seg.text.length;
    for (let i = seg.text.indexOf('\n'); i >= 0; i = seg.text.indexOf('\n', i + 1)) cur.lines++;
    if (seg.kind === 'mark') cur.flags.add(seg.flag.index);
  };
  for (const seg of segments) {
    if (seg.kind === 'mark') {
      add(seg);
      continue;
    }
    let text = seg.text;
    while (cur.chars + text.length >= minChars) {
      const from = Math.max(0, minChars - cur.chars - 1);
      const blank = text.indexOf('\n\n', from);
      const cut = blank >= 0 ? blank + 2 : text.indexOf('\n', from) + 1;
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
