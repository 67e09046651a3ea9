import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, type RefObject } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { highlightSegments, splitIntoParts, type FlagSpan, type Part } from './highlight';
import { useOffsetIn } from './useOffsetIn';

export interface FlagHighlighterProps {
  text: string;
  flags: readonly FlagSpan[];
  active?: number;
  setActive: (index: number | undefined) => void;
  // The box the text scrolls in; for a very long text, only the parts in its view are drawn.
  scroller: RefObject<HTMLElement | null>;
}

// Texts up to this many characters are drawn whole, so that a screen reader reaches all of them and
// a copy takes what the user selected; a whole text this long is still drawn within a second.
// Longer texts are drawn only near the view.
export const DRAW_WHOLE_CHARS = 300_000;

export const drawnWhole = (text: string): boolean => text.length <= DRAW_WHOLE_CHARS;

// Texts are shown in parts of this many characters to twice as many (a mark is never cut), so a
// pointer move re-renders only the parts it concerns and a very long text draws only those in view.
const PART_CHARS = 4000;
// Height that a part not yet drawn is assumed to take, until it is measured.
const LINE_PX = 25;
const CHARS_PER_LINE = 90;
const OVERSCAN = 1;

function guessHeight(part: Part): number {
  return Math.max(part.lines, Math.ceil(part.chars / CHARS_PER_LINE)) * LINE_PX;
}

interface MarkProps {
  flag: FlagSpan;
  text: string;
  on: boolean;
  setActive: (index: number | undefined) => void;
}

// Memoised so that moving the pointer re-renders only the two marks whose state changes.
const Mark = memo(function Mark({ flag, text, on, setActive }: MarkProps) {
  return (
    <mark
      data-flag={flag.index}
      className={on ? `${flag.level} on` : flag.level}
      title={flag.reasons.join('\n')}
      onMouseEnter={() => setActive(flag.index)}
      onMouseLeave={() => setActive(undefined)}
    >
      {text}
    </mark>
  );
});

interface PartProps {
  part: Part;
  index: number;
  active?: number;
  // A part that shares a line with its neighbour flows inline, so the line stays whole.
  inline?: boolean;
  measure?: (node: HTMLDivElement | null) => void;
  setActive: (index: number | undefined) => void;
}

// Each part is given the active flag only when it holds its mark, so a pointer move re-renders at
// most the two parts concerned.
const TextPart = memo(function TextPart({ part, index, active, inline, measure, setActive }: PartProps) {
  const segments = part.segments.map((seg, i) =>
    seg.kind === 'plain' ? (
      <span key={`p${i}`}>{seg.text}</span>
    ) : (
      <Mark key={`m${seg.flag.index}`} flag={seg.flag} text={seg.text} on={seg.flag.index === active} setActive={setActive} />
    ),
  );
  return inline ? (
    <span className="hl-part" data-part={index}>
      {segments}
    </span>
  ) : (
    <div className="hl-part" data-part={index} ref={measure}>
      {segments}
    </div>
  );
});

export const FlagHighlighter = memo(function FlagHighlighter({ text, flags, active, setActive, scroller }: FlagHighlighterProps) {
  const parts = useMemo(() => splitIntoParts(highlightSegments(text, flags), PART_CHARS), [text, flags]);
  return drawnWhole(text) ? (
    <WholeText parts={parts} active={active} setActive={setActive} />
  ) : (
    <PartsInView parts={parts} active={active} setActive={setActive} scroller={scroller} />
  );
});

const activeIn = (part: Part, active: number | undefined) => (active !== undefined && part.flags.has(active) ? active : undefined);

// Every part drawn. Parts that begin and end at line ends are blocks of their own, which keeps the
// work of a pointer move to the part it is over; the parts of a line cut between parts flow inline.
// Either way the text lays out, copies and reads exactly as one block.
function WholeText({ parts, active, setActive }: Omit<PartsInViewProps, 'scroller'>) {
  const endsLine = (i: number) => i < 0 || i >= parts.length - 1 || parts[i].endsLine;
  return (
    <div className="hl">
      {parts.map((part, i) => (
        <TextPart key={i} part={part} index={i} active={activeIn(part, active)} inline={!endsLine(i - 1) || !endsLine(i)} setActive={setActive} />
      ))}
    </div>
  );
}

interface PartsInViewProps {
  parts: Part[];
  active?: number;
  setActive: (index: number | undefined) => void;
  scroller: RefObject<HTMLElement | null>;
}

function PartsInView({ parts, active, setActive, scroller }: PartsInViewProps) {
  const block = useRef<HTMLDivElement>(null);
  const margin = useOffsetIn(scroller, block);
  const virtualizer = useVirtualizer<HTMLElement, HTMLDivElement>({
    count: parts.length,
    getScrollElement: () => scroller.current,
    // Stable, so that a pointer move does not recompute every part's place.
    estimateSize: useCallback((i: number) => guessHeight(parts[i]), [parts]),
    overscan: OVERSCAN,
    indexAttribute: 'data-part',
    // Sizes are taken in the next frame, not inside the resize notice: moving the drawn rows there
    // resizes others in the same notice, which the page reports as a resize loop error.
    useAnimationFrameWithResizeObserver: true,
    scrollMargin: margin,
  });
  // A new text's parts have sizes of their own.
  useLayoutEffect(() => virtualizer.measure(), [parts, virtualizer]);
  // The page holds only the parts in view: a copy of a selection over the text takes the text it
  // spans from the parts themselves, drawn or not.
  useEffect(() => {
    const onCopy = (e: ClipboardEvent) => {
      const copied = block.current ? selectedText(block.current, parts) : undefined;
      if (copied === undefined || !e.clipboardData) return;
      e.clipboardData.setData('text/plain', copied);
      e.preventDefault();
    };
    document.addEventListener('copy', onCopy);
    return () => document.removeEventListener('copy', onCopy);
  }, [parts]);
  const items = virtualizer.getVirtualItems();
  // The parts drawn follow one another in one block, so they lay out as the whole text would; only a
  // part that ends inside a long line ends that line early.
  return (
    <div className="hl" ref={block} style={{ height: virtualizer.getTotalSize() }}>
      <div className="hl-drawn" style={{ transform: `translateY(${(items[0]?.start ?? margin) - margin}px)` }}>
        {items.map((item) => {
          const part = parts[item.index];
          return (
            <TextPart
              key={item.key}
              part={part}
              index={item.index}
              active={activeIn(part, active)}
              measure={virtualizer.measureElement}
              setActive={setActive}
            />
          );
        })}
      </div>
    </div>
  );
}

// The text a copy of the page's selection takes, with the parts of `block` that are not drawn
// filled in from `parts`; undefined when the selection does not reach the text (or lies in a
// text box), so the page copies as usual.
export function selectedText(block: HTMLElement, parts: readonly Part[]): string | undefined {
  const selection = document.getSelection();
  const focused = document.activeElement;
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return undefined;
  if (focused instanceof HTMLTextAreaElement || focused instanceof HTMLInputElement) return undefined;
  const range = selection.getRangeAt(0);
  if (!range.intersectsNode(block)) return undefined;
  const starts: number[] = [];
  let length = 0;
  for (const part of parts) {
    starts.push(length);
    length += part.chars;
  }
  const drawn = [...block.querySelectorAll<HTMLElement>('.hl-part')];
  const probe = document.createRange();
  // A point's place in the shown text: before the text is 0, after it its length; a point between
  // drawn parts (or where an undrawn one would be) is the start of the next drawn part.
  const offsetAt = (node: Node, offset: number): number => {
    probe.selectNodeContents(block);
    const side = probe.comparePoint(node, offset);
    if (side !== 0) return side < 0 ? 0 : length;
    for (const el of drawn) {
      probe.selectNodeContents(el);
      const at = probe.comparePoint(node, offset);
      const start = starts[Number(el.dataset.part)];
      if (at < 0) return start;
      if (at === 0) {
        probe.setEnd(node, offset);
        return start + probe.toString().length;
      }
    }
    return length;
  };
  const from = offsetAt(range.startContainer, range.startOffset);
  const to = offsetAt(range.endContainer, range.endOffset);
  const text = parts.flatMap((p) => p.segments.map((s) => s.text)).join('').slice(from, to);
  // What the selection holds around the text, as the page would copy it. A range moved to end
  // before the text or to start after it is empty when the selection does not reach there.
  const around = (r: Range): string => {
    if (r.collapsed) return '';
    selection.removeAllRanges();
    selection.addRange(r);
    return selection.toString();
  };
  const before = range.cloneRange();
  before.setEndBefore(block);
  const after = range.cloneRange();
  after.setStartAfter(block);
  const head = around(before);
  const tail = around(after);
  selection.removeAllRanges();
  selection.addRange(range);
  const join = (a: string, b: string) => (a === '' || b === '' || a.endsWith('\n') || b.startsWith('\n') ? a + b : `${a}\n${b}`);
  return join(join(head, text), tail);
}
