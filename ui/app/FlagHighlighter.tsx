import { memo, useMemo } from 'react';
import { highlightSegments, splitIntoParts, type FlagSpan, type Part } from './highlight';

export interface FlagHighlighterProps {
  text: string;
  flags: readonly FlagSpan[];
  active?: number;
  setActive: (index: number | undefined) => void;
}

// Long texts are shown in parts of about this many characters; the style sheet lets the engine skip
// the layout and painting of parts out of view.
const PART_CHARS = 4000;
// Height that a part not yet laid out is assumed to take, until the engine has measured it.
const LINE_PX = 23;
const CHARS_PER_LINE = 90;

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
  active?: number;
  setActive: (index: number | undefined) => void;
}

// Each part is given the active flag only when it holds its mark, so a pointer move re-renders at
// most the two parts concerned.
const TextPart = memo(function TextPart({ part, active, setActive }: PartProps) {
  const guess = Math.max(part.lines, Math.ceil(part.chars / CHARS_PER_LINE)) * LINE_PX;
  return (
    <div className="hl-part" style={{ containIntrinsicSize: `auto ${guess}px` }}>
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

export const FlagHighlighter = memo(function FlagHighlighter({ text, flags, active, setActive }: FlagHighlighterProps) {
  const parts = useMemo(() => splitIntoParts(highlightSegments(text, flags), PART_CHARS), [text, flags]);
  return (
    <div className="hl">
      {parts.map((part, i) => (
        <TextPart key={i} part={part} active={active !== undefined && part.flags.has(active) ? active : undefined} setActive={setActive} />
      ))}
    </div>
  );
});
