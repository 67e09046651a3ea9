import { memo } from 'react';
import type { Flag } from '../scoring/types';
import { ReliabilityPopup } from './ReliabilityPopup';

const FLAG_TEXT_MAX = 110;

export function cutFlagText(text: string): string {
  return text.length > FLAG_TEXT_MAX ? `${text.slice(0, FLAG_TEXT_MAX)}…` : text;
}

interface FlagRowProps {
  flag: Flag;
  on: boolean;
  popupOpen: boolean;
  setActive: (index: number | undefined) => void;
  togglePopup: (index: number) => void;
  closePopup: () => void;
}

// Memoised so that pointer moves and popup toggles re-render only the rows they touch.
const FlagRow = memo(function FlagRow({ flag, on, popupOpen, setActive, togglePopup, closePopup }: FlagRowProps) {
  return (
    <li data-flag={flag.index} className={on ? 'on' : undefined} onMouseEnter={() => setActive(flag.index)}>
      <span className={`tag ${flag.level}`}>{flag.level === 'strong' ? 'Strong' : 'Watch'}</span>
      <span className="flag-text">{`\u201c${cutFlagText(flag.text)}\u201d`}</span>
      <span className="muted small">{flag.reasons.join(' · ')}</span>
      <button type="button" className="why-link" aria-expanded={popupOpen} onClick={() => togglePopup(flag.index)}>
        How reliable is this?
      </button>
      {popupOpen && <ReliabilityPopup onClose={closePopup} />}
    </li>
  );
});

export interface FlagListProps {
  flags: readonly Flag[];
  active?: number;
  popupFlag?: number;
  setActive: (index: number | undefined) => void;
  togglePopup: (index: number) => void;
  closePopup: () => void;
}

export const FlagList = memo(function FlagList({ flags, active, popupFlag, setActive, togglePopup, closePopup }: FlagListProps) {
  return (
    <ol className="flags">
      {flags.map((f) => (
        <FlagRow
          key={f.index}
          flag={f}
          on={f.index === active}
          popupOpen={f.index === popupFlag}
          setActive={setActive}
          togglePopup={togglePopup}
          closePopup={closePopup}
        />
      ))}
    </ol>
  );
});
