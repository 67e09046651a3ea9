import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type FocusEvent } from 'react';
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import type { Flag } from '../scoring/types';
import { ReliabilityPopup } from './ReliabilityPopup';
import { useOffsetIn } from './useOffsetIn';

const FLAG_TEXT_MAX = 110;
// Height of a row not yet drawn (a one-line quote and its reasons), until it is measured.
const ROW_PX = 52;
// Rows drawn beyond each edge of the list's view, so that Tab and Shift+Tab always find the next
// row's button already drawn; focusing it scrolls it into view, which draws the one after.
const OVERSCAN = 4;

const rowHeightGuess = () => ROW_PX;

export function cutFlagText(text: string): string {
  return text.length > FLAG_TEXT_MAX ? `${text.slice(0, FLAG_TEXT_MAX)}…` : text;
}

// The rows to draw: those in view (and a few around them), plus the rows in `keep` (the row whose
// popup is open, the row that holds the keyboard focus), wherever they are, so that neither is lost
// while scrolled away.
export function rowsToDraw(range: Range, keep: readonly number[]): number[] {
  const rows = defaultRangeExtractor(range);
  // Each row once: the popup's row is often the focused one too, and a row drawn twice leaves React
  // an orphan (a popup that no longer closes).
  const extra = keep.filter((i, at) => i >= 0 && i < range.count && !rows.includes(i) && keep.indexOf(i) === at);
  return extra.length === 0 ? rows : [...rows, ...extra].sort((a, b) => a - b);
}

interface FlagRowProps {
  flag: Flag;
  number: number;
  count: number;
  // Where a row of a list drawn in part is placed; a row of a whole list flows.
  top?: number;
  on: boolean;
  popupOpen: boolean;
  measure?: (node: HTMLLIElement | null) => void;
  setActive: (index: number | undefined) => void;
  togglePopup: (index: number) => void;
  closePopup: () => void;
}

// Memoised so that pointer moves and popup toggles re-render only the rows they touch.
// The quote and the reasons sit in blocks of their own so that a screen reader reads them as two
// items; the button's name carries the row's number, as the list shows it. Only some rows are
// drawn, so each one tells its number and the list's length itself.
const FlagRow = memo(function FlagRow({ flag, number, count, top, on, popupOpen, measure, setActive, togglePopup, closePopup }: FlagRowProps) {
  return (
    <li
      ref={measure}
      data-row={number - 1}
      data-flag={flag.index}
      value={number}
      aria-posinset={number}
      aria-setsize={count}
      className={on ? 'on' : undefined}
      style={top === undefined ? undefined : { transform: `translateY(${top}px)` }}
      onMouseEnter={() => setActive(flag.index)}
    >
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
  // Every row drawn, as for a reading whose text is drawn whole; otherwise only the rows in view.
  whole: boolean;
  active?: number;
  popupFlag?: number;
  setActive: (index: number | undefined) => void;
  togglePopup: (index: number) => void;
  closePopup: () => void;
}

export const FlagList = memo(function FlagList(props: FlagListProps) {
  return props.whole ? <AllRows {...props} /> : <RowsInView {...props} />;
});

function AllRows({ flags, active, popupFlag, setActive, togglePopup, closePopup }: FlagListProps) {
  return (
    <div className="flags">
      <ol>
        {flags.map((f, i) => (
          <FlagRow
            key={f.index}
            flag={f}
            number={i + 1}
            count={flags.length}
            on={f.index === active}
            popupOpen={f.index === popupFlag}
            setActive={setActive}
            togglePopup={togglePopup}
            closePopup={closePopup}
          />
        ))}
      </ol>
    </div>
  );
}

// A very long reading has tens of thousands of flags; only the rows in the list's view are drawn.
function RowsInView({ flags, active, popupFlag, setActive, togglePopup, closePopup }: FlagListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLOListElement>(null);
  const margin = useOffsetIn(scroller, list);
  const [focusRow, setFocusRow] = useState(-1);
  const popupRow = useMemo(() => (popupFlag === undefined ? -1 : flags.findIndex((f) => f.index === popupFlag)), [flags, popupFlag]);
  // With the focused row, its neighbours: the next Tab or Shift+Tab lands on a drawn row even before
  // the list has scrolled.
  const keep = useMemo(() => (focusRow < 0 ? [popupRow] : [popupRow, focusRow - 1, focusRow, focusRow + 1]), [popupRow, focusRow]);
  const virtualizer = useVirtualizer<HTMLDivElement, HTMLLIElement>({
    count: flags.length,
    getScrollElement: () => scroller.current,
    // Stable functions: a new one makes the list recompute every row's place, on every pointer move.
    estimateSize: rowHeightGuess,
    getItemKey: useCallback((i: number) => flags[i].index, [flags]),
    overscan: OVERSCAN,
    indexAttribute: 'data-row',
    // Sizes are taken in the next frame, not inside the resize notice: moving the drawn rows there
    // resizes others in the same notice, which the page reports as a resize loop error.
    useAnimationFrameWithResizeObserver: true,
    scrollMargin: margin,
    rangeExtractor: useCallback((range: Range) => rowsToDraw(range, keep), [keep]),
  });
  // A new reading's rows have sizes of their own.
  useLayoutEffect(() => virtualizer.measure(), [flags, virtualizer]);

  const onFocus = (e: FocusEvent) => {
    const row = (e.target as Element).closest('li')?.getAttribute('data-row');
    setFocusRow(row == null ? -1 : Number(row));
  };
  const onBlur = (e: FocusEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusRow(-1);
  };

  return (
    <div className="flags" ref={scroller} onFocus={onFocus} onBlur={onBlur}>
      <ol ref={list} className="rows-in-view" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const f = flags[item.index];
          return (
            <FlagRow
              key={f.index}
              flag={f}
              number={item.index + 1}
              count={flags.length}
              top={item.start - margin}
              on={f.index === active}
              popupOpen={f.index === popupFlag}
              measure={virtualizer.measureElement}
              setActive={setActive}
              togglePopup={togglePopup}
              closePopup={closePopup}
            />
          );
        })}
      </ol>
    </div>
  );
}
