import { Component, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, type ReactNode, type RefObject } from 'react';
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

// Texts are shown in parts of this many characters to twice as many (a long mark is cut across
// parts), so a pointer move re-renders only the parts it concerns and a very long text draws only
// those in view.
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
  // A piece of a mark cut across parts: it goes on in the part before or after.
  openStart?: boolean;
  openEnd?: boolean;
  setActive: (index: number | undefined) => void;
}

// Memoised so that moving the pointer re-renders only the two marks whose state changes.
const Mark = memo(function Mark({ flag, text, on, openStart, openEnd, setActive }: MarkProps) {
  const classes = [flag.level, on && 'on', openStart && 'open-start', openEnd && 'open-end'].filter(Boolean).join(' ');
  return (
    <mark
      data-flag={flag.index}
      className={classes}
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
      <Mark
        key={`m${seg.flag.index}`}
        flag={seg.flag}
        text={seg.text}
        on={seg.flag.index === active}
        openStart={seg.openStart}
        openEnd={seg.openEnd}
        setActive={setActive}
      />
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
  const selected = useMemo(() => ({ text: new ShownText(parts), ends: {} as SelectionEnds }), [parts]);
  const placeEnds = useCallback(() => {
    if (block.current) followSelection(block.current, selected.text, selected.ends);
  }, [selected]);
  useEffect(() => {
    const onCopy = (e: ClipboardEvent) => {
      const copied = block.current ? selectedText(block.current, selected.text, selected.ends) : undefined;
      if (copied === undefined || !e.clipboardData) return;
      e.clipboardData.setData('text/plain', copied);
      e.preventDefault();
    };
    document.addEventListener('selectionchange', placeEnds);
    document.addEventListener('copy', onCopy);
    return () => {
      document.removeEventListener('selectionchange', placeEnds);
      document.removeEventListener('copy', onCopy);
    };
  }, [selected, placeEnds]);
  const items = virtualizer.getVirtualItems();
  // The parts drawn follow one another in one block, so they lay out as the whole text would; only a
  // part that ends inside a long line ends that line early.
  return (
    <div className="hl" ref={block} style={{ height: virtualizer.getTotalSize() }}>
      <BeforeDraw before={placeEnds}>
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
      </BeforeDraw>
    </div>
  );
}

// Calls `before` whenever it is drawn again, before the page's parts change: the engine may draw the
// parts that a move of the selection brought into view before it tells the page the selection
// moved, and an end lying at the close of the page's last part is placed while that part still is
// the last one.
class BeforeDraw extends Component<{ before: () => void; children: ReactNode }> {
  getSnapshotBeforeUpdate(): null {
    this.props.before();
    return null;
  }

  componentDidUpdate(): void {
    // required beside getSnapshotBeforeUpdate
  }

  render(): ReactNode {
    return this.props.children;
  }
}

// The shown text of a reading drawn in parts, and where each part begins in it.
class ShownText {
  readonly starts: number[] = [];
  readonly length: number;
  private joined: string | undefined;

  constructor(readonly parts: readonly Part[]) {
    let length = 0;
    for (const part of parts) {
      this.starts.push(length);
      length += part.chars;
    }
    this.length = length;
  }

  slice(from: number, to: number): string {
    this.joined ??= this.parts.flatMap((p) => p.segments.map((s) => s.text)).join('');
    return this.joined.slice(from, to);
  }
}

// The selection's anchor and focus in the shown text and the points of the page they were placed
// from. They are placed when the selection changes, before the parts drawn change, and when it is
// copied. Placing again only an end whose point moved keeps the place an end was given while it
// touched the page's end, after more parts are drawn behind it. When the part holding an end is no
// longer drawn, the page moves that end onto the parts' container, where it no longer tells its
// place: the place it had still holds.
interface SelectionEnds {
  anchor?: Place;
  focus?: Place;
  anchorPoint?: [Node, number];
  focusPoint?: [Node, number];
}

// The first and last place in the shown text that an end can mean: one place for an end in a drawn
// part, a stretch for one between drawn parts or out of the page.
type Place = [number, number];

// Where a point of the page lies in the shown text: before the text 0, after it its length;
// undefined for a point that is in no drawn part (on the parts' container, put there when its part
// stopped being drawn, or in a part the page no longer holds).
function placeOf(block: HTMLElement, text: ShownText, node: Node, offset: number): number | undefined {
  if (!node.isConnected) return undefined;
  const probe = document.createRange();
  probe.selectNodeContents(block);
  const side = probe.comparePoint(node, offset);
  if (side !== 0) return side < 0 ? 0 : text.length;
  const part = (node instanceof Element ? node : node.parentElement)?.closest<HTMLElement>('.hl-part');
  if (!part || !block.contains(part)) return undefined;
  const index = Number(part.dataset.part);
  probe.selectNodeContents(part);
  probe.setEnd(node, offset);
  const at = text.starts[index] + probe.toString().length;
  // With nothing shown after the text, select all (or a selection to the end of the page) ends in
  // the last drawn part, before its closing line breaks: that is the end of the text, not of what
  // happens to be drawn.
  if (index + 1 < text.parts.length && part.nextElementSibling === null) {
    probe.setStart(node, offset);
    probe.setEnd(part, part.childNodes.length);
    if (probe.toString().trim() === '' && !textShownAfter(block)) return text.length;
  }
  return at;
}

// The stretch of the shown text a point in no drawn part can mean: from the end of the drawn part
// before it to the start of the one after it, or the whole text for a point the page no longer
// holds.
function stretchOf(block: HTMLElement, text: ShownText, node: Node, offset: number): Place {
  let lo = 0;
  let hi = text.length;
  if (!node.isConnected) return [lo, hi];
  const probe = document.createRange();
  for (const part of block.querySelectorAll<HTMLElement>('.hl-part')) {
    const index = Number(part.dataset.part);
    probe.selectNode(part);
    const side = probe.comparePoint(node, offset);
    if (side > 0) lo = Math.max(lo, text.starts[index] + text.parts[index].chars);
    else if (side < 0) hi = Math.min(hi, text.starts[index]);
  }
  return [lo, Math.max(lo, hi)];
}

// Whether the page shows any text after `el`.
function textShownAfter(el: Element): boolean {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  walker.currentNode = el;
  while (walker.lastChild()) {
    // down to the last text inside `el`
  }
  const probe = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (el.contains(node) || !node.nodeValue?.trim()) continue;
    probe.selectNodeContents(node);
    if (probe.getClientRects().length > 0) return true;
  }
  return false;
}

// Notes where the selection's ends lie, keeping the place of an end whose part is no longer drawn.
function followSelection(block: HTMLElement, text: ShownText, ends: SelectionEnds): void {
  const selection = document.getSelection();
  if (!selection || selection.rangeCount === 0 || !selection.anchorNode || !selection.focusNode) {
    ends.anchor = ends.focus = ends.anchorPoint = ends.focusPoint = undefined;
    return;
  }
  const same = (point: [Node, number] | undefined, node: Node, offset: number) => point?.[0] === node && point[1] === offset;
  // An end in no drawn part, with no place of its own yet, stands for all it can mean: never for
  // the end of a drawn part it happens to follow.
  const place = (node: Node, offset: number, had: Place | undefined): Place => {
    const at = placeOf(block, text, node, offset);
    return at !== undefined ? [at, at] : (had ?? stretchOf(block, text, node, offset));
  };
  const { anchorNode, anchorOffset, focusNode, focusOffset } = selection;
  if (!same(ends.anchorPoint, anchorNode, anchorOffset)) {
    ends.anchor = place(anchorNode, anchorOffset, ends.anchor);
    ends.anchorPoint = [anchorNode, anchorOffset];
  }
  if (!same(ends.focusPoint, focusNode, focusOffset)) {
    ends.focus = place(focusNode, focusOffset, ends.focus);
    ends.focusPoint = [focusNode, focusOffset];
  }
}

// The text a copy of the page's selection takes, with the parts of `block` that are not drawn
// filled in from `text`; undefined when the selection does not reach the text (or lies in a text
// box), so the page copies as usual.
function selectedText(block: HTMLElement, text: ShownText, ends: SelectionEnds): string | undefined {
  const selection = document.getSelection();
  const focused = document.activeElement;
  if (!selection || selection.rangeCount === 0) return undefined;
  if (focused instanceof HTMLTextAreaElement || focused instanceof HTMLInputElement) return undefined;
  const range = selection.getRangeAt(0);
  if (!range.intersectsNode(block)) return undefined;
  followSelection(block, text, ends);
  if (ends.anchor === undefined || ends.focus === undefined) return undefined;
  const from = Math.min(ends.anchor[0], ends.focus[0]);
  const to = Math.max(ends.anchor[1], ends.focus[1]);
  const probe = document.createRange();
  probe.selectNodeContents(block);
  const startsBefore = probe.comparePoint(range.startContainer, range.startOffset) < 0;
  const endsAfter = probe.comparePoint(range.endContainer, range.endOffset) > 0;
  if (from === to && !startsBefore && !endsAfter) return undefined;
  // What the selection holds around the text, as the page would copy it. Asked only when it
  // reaches there: the page may move the ends of a selection it is given back.
  const around = (r: Range): string => {
    if (r.collapsed) return '';
    selection.removeAllRanges();
    selection.addRange(r);
    return selection.toString();
  };
  let head = '';
  let tail = '';
  if (startsBefore || endsAfter) {
    const before = range.cloneRange();
    before.setEndBefore(block);
    const after = range.cloneRange();
    after.setStartAfter(block);
    head = startsBefore ? around(before) : '';
    tail = endsAfter ? around(after) : '';
    selection.removeAllRanges();
    selection.addRange(range);
  }
  const join = (a: string, b: string) => (a === '' || b === '' || a.endsWith('\n') || b.startsWith('\n') ? a + b : `${a}\n${b}`);
  return join(join(head, text.slice(from, to)), tail);
}
