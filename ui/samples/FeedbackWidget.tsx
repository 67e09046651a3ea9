import { useEffect, useRef, useState } from 'react';
import { BAND_LABELS } from '../app/bands';
import type { Band, Reading } from '../scoring/types';
import { saveSample } from './store';

export interface FeedbackWidgetProps {
  text: string;
  result: Reading | null | undefined; // the shown Reading
  source: string;
  compact?: boolean;
  startOpen?: boolean;
}

const BANDS: Band[] = ['low', 'mixed', 'high'];
const SAVED_NOTE_MS = 2000;

// "This was wrong" under a reading. The host gives it a new key for every new text, which resets it.
export function FeedbackWidget({ text, result, source, compact = false, startOpen = false }: FeedbackWidgetProps) {
  const [open, setOpen] = useState(startOpen);
  const [saved, setSaved] = useState(false);
  const saving = useRef(false);

  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => {
      setSaved(false);
      setOpen(false);
    }, SAVED_NOTE_MS);
    return () => clearTimeout(timer);
  }, [saved]);

  if (!result || !text) return null;
  const c = compact ? ' compact' : '';

  const save = (correction: Band) => {
    // A second press while the first save runs would store the sample twice.
    if (saving.current) return;
    saving.current = true;
    saveSample(text, result, correction, source)
      .then(() => {
        setOpen(false);
        setSaved(true);
      })
      .catch(() => {})
      .finally(() => {
        saving.current = false;
      });
  };

  if (saved) return <span className={`wrong-saved${c}`}>Saved, thanks</span>;
  if (!open) {
    return (
      <button type="button" className={`wrong-btn${c}`} onClick={() => setOpen(true)}>
        This was wrong
      </button>
    );
  }
  return (
    <div className={`wrong-pick${c}`}>
      <span className="small">Should have been:</span>
      {BANDS.map((band) => (
        <button
          key={band}
          type="button"
          className={`pick pick-${band}`}
          disabled={band === result.band}
          onClick={() => save(band)}
        >
          {BAND_LABELS[band]}
        </button>
      ))}
      <button type="button" className="pick-x" aria-label="Cancel" onClick={() => setOpen(false)}>
        ×
      </button>
    </div>
  );
}
