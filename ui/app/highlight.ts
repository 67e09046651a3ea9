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
