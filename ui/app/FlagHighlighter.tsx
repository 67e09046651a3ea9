import { memo, useCallback, useLayoutEffect, useMemo, useRef, type RefObject } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { highlightSegments, splitIntoParts, type FlagSpan, type Part } from './highlight';
import { useOffsetIn } from './useOffsetIn';

export interface FlagHighlighterProps {
  text: string;
  flags: readonly FlagSpan[];
  active?: number;
  setActive: (index: number | undefined) => void;
  // The box the text scrolls in; only the parts of the text in its view are drawn.
  scroller: RefObject<HTMLElement | null>;
}

// Long texts are shown in parts of about this many characters, each drawn only near the view.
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
  measure: (node: HTMLDivElement | null) => void;
  setActive: (index: number | undefined) => void;
}

// Each part is given the active flag only when it holds its mark, so a pointer move re-renders at
// most the two parts concerned.
const TextPart = memo(function TextPart({ part, index, active, measure, setActive }: PartProps) {
  return (
    <div className="hl-part" data-part={index} ref={measure}>
      {part.segments.map((seg, i) =>
        seg.kind === 'plain' ? (
          <span key={`p${i}`}>{seg.text}</span>
        ) : (
          <Mark key={`m${seg.flag.index}`} flag={seg.flag} text={seg.text} on={seg.flag.index === active} setActive={setActive} />
        ),
      )}
    </div>
  );
});

export const FlagHighlighter = memo(function FlagHighlighter({ text, flags, active, setActive, scroller }: FlagHighlighterProps) {
  const parts = useMemo(() => splitIntoParts(highlightSegments(text, flags), PART_CHARS), [text, flags]);
  const block = useRef<HTMLDivElement>(null);
  const margin = useOffsetIn(scroller, block);
  const virtualizer = useVirtualizer<HTMLElement, HTMLDivElement>({
    count: parts.length,
    getScrollElement: () => scroller.current,
    // Stable, so that a pointer move does not recompute every part's place.
    estimateSize: useCallback((i: number) => guessHeight(parts[i]), [parts]),
    overscan: OVERSCAN,
    indexAttribute: 'data-part',
    scrollMargin: margin,
  });
  // A new text's parts have sizes of their own.
  useLayoutEffect(() => virtualizer.measure(), [parts, virtualizer]);
  const items = virtualizer.getVirtualItems();
  // The parts drawn follow one another in one block, so they lay out exactly as the whole text would.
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
              active={active !== undefined && part.flags.has(active) ? active : undefined}
              measure={virtualizer.measureElement}
              setActive={setActive}
            />
          );
        })}
      </div>
    </div>
  );
});
