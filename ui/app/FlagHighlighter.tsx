import { useMemo } from 'react';
import { highlightSegments, type FlagSpan } from './highlight';

export interface FlagHighlighterProps {
  text: string;
  flags: readonly FlagSpan[];
  active?: number;
  setActive: (index: number | undefined) => void;
}

export function FlagHighlighter({ text, flags, active, setActive }: FlagHighlighterProps) {
  const segments = useMemo(() => highlightSegments(text, flags), [text, flags]);
  return (
    <div className="hl">
      {segments.map((seg, i) =>
        seg.kind === 'plain' ? (
          <span key={`p${i}`}>{seg.text}</span>
        ) : (
          <mark
            key={`m${seg.flag.index}`}
            data-flag={seg.flag.index}
            className={seg.flag.index === active ? `${seg.flag.level} on` : seg.flag.level}
            title={seg.flag.reasons.join('\n')}
            onMouseEnter={() => setActive(seg.flag.index)}
            onMouseLeave={() => setActive(undefined)}
          >
            {seg.text}
          </mark>
        ),
      )}
    </div>
  );
}
