import { memo, useMemo } from 'react';
import { highlightSegments, type FlagSpan } from './highlight';

export interface FlagHighlighterProps {
  text: string;
  flags: readonly FlagSpan[];
  active?: number;
  setActive: (index: number | undefined) => void;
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

export const FlagHighlighter = memo(function FlagHighlighter({ text, flags, active, setActive }: FlagHighlighterProps) {
  const segments = useMemo(() => highlightSegments(text, flags), [text, flags]);
  return (
    <div className="hl">
      {segments.map((seg, i) =>
        seg.kind === 'plain' ? (
          <span key={`p${i}`}>{seg.text}</span>
        ) : (
          <Mark key={`m${seg.flag.index}`} flag={seg.flag} text={seg.text} on={seg.flag.index === active} setActive={setActive} />
        ),
      )}
    </div>
  );
});
