import { memo } from 'react';
import type { Flag } from '../scoring/types';
import { ReliabilityPopup } from './ReliabilityPopup';

const FLAG_TEXT_MAX = 110;

export function cutFlagText(text: string): string {
  return text.length > FLAG_TEXT_MAX ? `${text.slice(0, FLAG_TEXT_MAX)}…` : text;
}

interface FlagRowProps {
  flag: Flag;
  number: number;
  on: boolean;
  popupOpen: boolean;
  setActive: (index: number | undefined) => void;
  togglePopup: (index: number) => void;
  closePopup: () => void;
}

// Memoised so that pointer moves and popup toggles re-render only the rows they touch.
// The quote and the reasons sit in blocks of their own so that a screen reader reads them as two
// items; the button's name carries the row's number, as the list shows it.
const FlagRow = memo(function FlagRow({ flag, number, on, popupOpen, setActive, togglePopup, closePopup }: FlagRowProps) {
  return (
    <li data-flag={flag.index} className={on ? 'on' : undefined} onMouseEnter={() => setActive(flag.index)}>
      <div className="flag-quote">
        <span className={`tag ${flag.level}`}>{flag.level === 'strong' ? 'Strong' : 'Watch'}</span>
        <span className="flag-text">{`\u201c${cutFlagText(flag.text)}\u201d`}</span>
      </div>
      <div className="flag-why">
        <span className="muted small">{flag.reasons.join(' · ')}</span>
        <button
          type="button"
          className="why-link"
          aria-label={`How reliable is this? Flag ${number}`}
          aria-expanded={popupOpen}
          onClick={() => togglePopup(flag.index)}
        >
          How reliable is this?
        </button>
      </div>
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
      {flags.map((f, i) => (
        <FlagRow
          key={f.index}
          flag={f}
          number={i + 1}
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
