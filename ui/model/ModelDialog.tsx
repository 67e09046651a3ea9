import { useEffect, useRef, useState } from 'react';
import { callCommand } from '../app/bridge';
import { downloadPercent, formatMegabytes, MODEL_HOST } from './status';
import type { LmStatus } from './types';
import { DialogFrame } from '../app/DialogFrame';

export { formatMegabytes };

export interface ModelDialogProps {
  onClose: () => void;
  status: LmStatus | null;
  setStatus: (s: LmStatus | null) => void;
}

interface Progress {
  downloaded: number;
  total: number;
}

function ProgressRow({ progress, onCancel }: { progress: Progress; onCancel: () => void }) {
  const percent = downloadPercent(progress);
  return (
    <div className="dl">
      <div className="dl-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <div style={{ width: `${percent}%` }} />
      </div>
      <span className="muted small">
        {formatMegabytes(progress.downloaded)} of {formatMegabytes(progress.total)} · {percent}%
      </span>{' '}
      <button type="button" className="btn ghost" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

// Explains the local model, and downloads, cancels, switches and removes it and the careful pair.
// Every command's non-empty answer is the new status; a failed command changes nothing on screen.
export function ModelDialog({ onClose, status, setStatus }: ModelDialogProps) {
  const [confirmRemove, setConfirmRemove] = useState(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const run = (name: string, args?: Record<string, unknown>) => {
    callCommand<LmStatus | null | undefined>(name, args).then(
      (answer) => {
        if (answer) setStatus(answer);
      },
      () => {},
    );
  };
  // The download thread's own final event brings the new state.
  const cancel = () => void callCommand('lm_cancel').catch(() => {});

  const careful = status?.careful;
  return (
    <DialogFrame className="about-dialog model-dialog" label="Local model check" onClose={onClose}>
      <h2>Local model check</h2>
      <p className="small">
        A small open language model runs on this device and measures how predictable the wording is. Generated text
        is usually very predictable to a model; people's writing less so. It leads the reading when on; the style
        check fills in when it's off.
      </p>
      {!status ? (
        <p className="muted small">Model controls are available in the desktop app.</p>
      ) : (
        <>
          <table className="model-facts small">
            <tbody>
              <tr>
                <th scope="row">Model</th>
                <td>{status.name}</td>
              </tr>
              <tr>
                <th scope="row">License</th>
                <td>{status.license} (free, open weights)</td>
              </tr>
              <tr>
                <th scope="row">Size</th>
                <td>{formatMegabytes(status.bytes)} on disk, about 1 GB of memory while on</td>
              </tr>
              <tr>
                <th scope="row">Network</th>
                <td>
                  One download from {MODEL_HOST}, only when you press Download. Your text is never sent anywhere.
                </td>
              </tr>
            </tbody>
          </table>

          {status.state === 'downloading' && <ProgressRow progress={status} onCancel={cancel} />}
          {(status.state === 'absent' || status.state === 'error') && (
            <>
              {status.error && <p className="err small">{status.error}</p>}
              <button type="button" className="btn" onClick={() => run('lm_download')}>
                Download model ({formatMegabytes(status.bytes)})
              </button>
            </>
          )}
          {status.state === 'ready' && (
            <div className="model-ready">
              <label className="switch">
                <input
                  type="checkbox"
                  checked={status.enabled}
                  onChange={(e) => run('lm_set_enabled', { on: e.target.checked })}
                />
                Use the local model
              </label>{' '}
              {confirmRemove ? (
                <span className="small">
                  Delete the {formatMegabytes(status.bytes)} model file?{' '}
                  <button
                    type="button"
                    className="link-btn"
                    onClick={() => {
                      setConfirmRemove(false);
                      run('lm_remove');
                    }}
                  >
                    Delete
                  </button>
                  {' · '}
                  <button type="button" className="link-btn" onClick={() => setConfirmRemove(false)}>
                    Keep
                  </button>
                </span>
              ) : (
                <button type="button" className="link-btn" onClick={() => setConfirmRemove(true)}>
                  Remove model…
                </button>
              )}
            </div>
          )}

          {status.state === 'ready' && careful && (
            <section className="careful">
              <h3>Careful check (optional, slower)</h3>
              <p className="small">
                Adds a second pair of models ({careful.name}, {careful.license}, {formatMegabytes(careful.bytes)}). In
                our tests it cut false alarms on real people's writing roughly in half but missed a few more generated
                samples, and it makes each check a few seconds slower. One-time download from {MODEL_HOST}.
              </p>
              {careful.state === 'downloading' && <ProgressRow progress={careful} onCancel={cancel} />}
              {(careful.state === 'absent' || careful.state === 'error') && (
                <>
                  {careful.error && <p className="err small">{careful.error}</p>}
                  <button type="button" className="btn" onClick={() => run('lm_download_careful')}>
                    Download careful check ({formatMegabytes(careful.bytes)})
                  </button>
                </>
              )}
              {careful.state === 'ready' && (
                <div className="model-ready">
                  <label className="switch">
                    <input
                      type="checkbox"
                      checked={careful.enabled}
                      onChange={(e) => run('lm_set_careful', { on: e.target.checked })}
                    />
                    Use the careful check
                  </label>{' '}
                  <button type="button" className="link-btn" onClick={() => run('lm_remove_careful')}>
                    Remove
                  </button>
                </div>
              )}
            </section>
          )}
        </>
      )}
      <p>
        <button type="button" className="btn" onClick={onClose}>
          Close
        </button>
      </p>
    </DialogFrame>
  );
}
