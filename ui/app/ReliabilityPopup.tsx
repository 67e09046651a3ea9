import { useEffect, useRef } from 'react';
import { useEscape } from './useEscape';

export interface ReliabilityPopupProps {
  onClose: () => void;
}

const POINTS: [lead: string, rest: string][] = [
  [
    'A heads-up, not proof.',
    ' Brivel looks at how predictable and how templated the wording is, not at where the text came from. Treat a flag as a reason to look closer, never as a verdict.',
  ],
  [
    'People get flagged too.',
    ' Plain, formal or templated writing, and famous quoted passages, can look generated. Non-native writing can too.',
  ],
  ['Generated text can slip by.', ' Text that a person edited or reworded often reads Low.'],
];

export function ReliabilityPopup({ onClose }: ReliabilityPopupProps) {
  const box = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, []);
  return (
    <div className="why-pop" role="dialog" aria-label="How reliable is this?" ref={box}>
      <strong>How reliable is this?</strong>
      <ul>
        {POINTS.map(([lead, rest]) => (
          <li key={lead}>
            <strong>{lead}</strong>
            {rest}
          </li>
        ))}
      </ul>
      <button type="button" className="link-btn" onClick={onClose}>
        Got it
      </button>
    </div>
  );
}
