import { useCallback, useEffect, useState } from 'react';
import { BAND_LABELS } from '../app/bands';
import { isInApp } from '../app/bridge';
import { useEscape } from '../app/useEscape';
import type { Band } from '../scoring/types';
import { DialogFrame } from '../app/DialogFrame';
import {
  deleteAllSamples,
  deleteSample,
  formatSampleDate,
  getSample,
  listSamples,
  revealSamples,
  type Sample,
  type SampleSummary,
} from './store';

export interface SamplesDialogProps {
  onClose: () => void;
}

function ignore(): void {}

// A band the file holds may be any text; only the three known ones get a label and a colour.
function BandLabel({ band }: { band: string }) {
  const known = Object.hasOwn(BAND_LABELS, band);
  return <span className={known ? `rc band-${band}` : 'rc'}>{known ? BAND_LABELS[band as Band] : band}</span>;
}

function sourceText(source: string): string {
  return source === '' ? 'Unknown app' : source;
}

export function SamplesDialog({ onClose }: SamplesDialogProps) {
  const [list, setList] = useState<SampleSummary[]>([]);
  const [detail, setDetail] = useState<Sample | null>(null);
  const [confirming, setConfirming] = useState(false);

  // A failed load keeps what the dialog already shows.
  const reload = useCallback(() => listSamples().then(setList, ignore), []);
  useEffect(() => {
    void reload();
  }, [reload]);

  useEscape(() => {
    if (detail) setDetail(null);
    else onClose();
  });

  const remove = (id: string) => {
    deleteSample(id)
      .then(() => {
        setDetail((shown) => (shown?.id === id ? null : shown));
        return reload();
      })
      .catch(ignore);
  };

  const removeAll = () => {
    deleteAllSamples()
      .then(() => {
        setConfirming(false);
        setDetail(null);
        return reload();
      })
      .catch(ignore);
  };

  const show = (id: string) => {
    getSample(id)
      .then((sample) => {
        if (sample) setDetail(sample);
      })
      .catch(ignore);
  };

  let body;
  if (detail) {
    body = (
      <div className="sample-full">
        <div className="sample-meta">
          <button type="button" className="link-btn" onClick={() => setDetail(null)}>
            ‹ All samples
          </button>
          <span className="muted small">
            {formatSampleDate(detail.ts)} · {sourceText(detail.source)}
          </span>
          <span>
            <BandLabel band={detail.reading} /> → <BandLabel band={detail.correction} />
          </span>
          <span className="spacer" />
          <button type="button" className="btn danger" onClick={() => remove(detail.id)}>
            Delete
          </button>
        </div>
        <pre className="sample-text">{detail.text}</pre>
      </div>
    );
  } else if (list.length === 0) {
    body = <p className="muted">No saved samples yet. Use “This was wrong” on a reading to save one.</p>;
  } else {
    body = (
      <table className="samples-table">
        <thead>
          <tr>
            <th>Date</th>
            <th>App</th>
            <th>Reading → should be</th>
            <th>Text</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {list.map((s, i) => (
            <tr key={`${s.id}-${i}`}>
              <td className="nowrap small">{formatSampleDate(s.ts)}</td>
              <td className="small">{sourceText(s.source)}</td>
              <td className="nowrap">
                <BandLabel band={s.reading} /> → <BandLabel band={s.correction} />
              </td>
              <td>
                <button type="button" className="preview-btn" onClick={() => show(s.id)}>
                  {s.preview}
                </button>
              </td>
              <td>
                <button type="button" className="del-x" aria-label="Delete sample" title="Delete" onClick={() => remove(s.id)}>
                  Delete
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  }

  return (
    <DialogFrame className="about-dialog samples" label="Saved samples" onClose={onClose}>
      <div className="samples-head">
        <h2>
          Saved samples <span className="count">{list.length}</span>
        </h2>
        <span className="spacer" />
        <button type="button" className="btn ghost-dark" disabled={!isInApp()} onClick={() => void revealSamples().catch(ignore)}>
          Show in Finder
        </button>
        {confirming ? (
          <span className="confirm">
            Delete all {list.length}?
            <button type="button" className="btn danger" onClick={removeAll}>
              Delete all
            </button>
            <button type="button" className="btn ghost-dark" onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </span>
        ) : (
          <button type="button" className="btn danger" disabled={list.length === 0} onClick={() => setConfirming(true)}>
            Delete all
          </button>
        )}
        <button type="button" className="btn ghost-dark" onClick={onClose}>
          Close
        </button>
      </div>
      <p className="muted small">Kept only on this device. Nothing is sent anywhere.</p>
      {body}
    </DialogFrame>
  );
}
