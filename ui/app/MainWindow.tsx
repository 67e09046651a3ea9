import { useCallback, useEffect, useRef, useState, type DragEvent } from 'react';
import type { Reading, SourceHint } from '../scoring/types';
import { textScorer } from '../scoring';
import type { FrontText } from '../companion/types';
import { prepareFrontText } from '../companion/prepareFrontText';
import { CompanionDialog } from '../companion/CompanionDialog';
import { ModelDialog } from '../model/ModelDialog';
import { useLmStatus } from '../model/useLmStatus';
import { FeedbackWidget } from '../samples/FeedbackWidget';
import { SamplesDialog } from '../samples/SamplesDialog';
import { callCommand, emitToWindow, isInApp, listenEvent } from './bridge';
import { BAND_DESCRIPTIONS, BAND_LABELS } from './bands';
import { Meter } from './Meter';
import { FlagHighlighter, drawnWhole } from './FlagHighlighter';
import { FlagList } from './FlagList';
import { AboutDialog, Wordmark } from './AboutDialog';
import { newestDropWins, readDrop, takeDrop, type DropOutcome, type NumberedDropOutcome } from './drop';
import { newestStartedWins } from './readingOrder';

export interface DemoText {
  text: string;
  source: string;
}

export interface MainWindowProps {
  demo?: DemoText;
  demoWhy?: boolean;
  demoSamples?: boolean;
  demoWrong?: boolean;
  demoModel?: boolean;
}

export interface ManualScore {
  result: Reading;
  source: string;
  text: string;
}

type Mode = 'live' | 'manual';

// What the view shows of the last completed scoring. The feedback source travels with the reading,
// so a sample saved from the widget always names the source of the text it holds.
interface Shown {
  text: string;
  sourceLabel: string;
  reading?: Reading;
  feedbackSource: string;
}

export const RESUME_NOTE = 'Heads-up only, not a hiring filter. Plain resume wording can look generated.';

function ignore(): void {}

export function confidenceText(reading: Reading): string {
  const n = reading.wordCount;
  if (reading.confidence === 'low') return `Low confidence: only ${n} words`;
  if (reading.confidence === 'medium') return `Medium confidence · ${n} words`;
  return `${n} words`;
}

function dotClass(lean: number): string {
  if (lean > 0.66) return 'dot hi';
  if (lean > 0.33) return 'dot mid';
  return 'dot lo';
}

export function flagCountText(n: number): string {
  return `${n} flagged sentence${n === 1 ? '' : 's'}`;
}

export function MainWindow({ demo, demoWhy = false, demoSamples = false, demoWrong = false, demoModel = false }: MainWindowProps) {
  const [mode, setMode] = useState<Mode>(demo ? 'manual' : 'live');
  const [shown, setShown] = useState<Shown>({
    text: demo?.text ?? '',
    sourceLabel: demo?.source ?? '',
    feedbackSource: demo ? 'Sample (fake)' : '',
  });
  const [axTrusted, setAxTrusted] = useState<unknown>(isInApp() ? undefined : true);
  const [lastFrontText, setLastFrontText] = useState<FrontText | undefined>(undefined);
  const [activeFlag, setActiveFlag] = useState<number | undefined>(undefined);
  const [pasteText, setPasteText] = useState('');
  const [popupFlag, setPopupFlag] = useState<number | undefined>(undefined);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [companionOpen, setCompanionOpen] = useState(false);
  const [samplesOpen, setSamplesOpen] = useState(demoSamples);
  const [modelOpen, setModelOpen] = useState(demoModel);
  const [dropNote, setDropNote] = useState('');
  const [lmStatus, setLmStatus] = useLmStatus(demoModel);
  const docText = useRef<HTMLDivElement>(null);
  const modelReady = !!lmStatus && lmStatus.state === 'ready' && lmStatus.enabled === true;

  const [startScoring] = useState(newestStartedWins);

  // Resolves to the reading once shown, or to undefined when a text started after it is already shown:
  // such a reading neither replaces it, nor sets the tray band, nor goes to the gauge.
  const scoreAndShow = useCallback(
    async (text: string, sourceLabel: string, forward: boolean, hint: SourceHint | undefined, feedbackSource: string) => {
      const mayShow = startScoring();
      const reading = await textScorer.score(text, hint);
      if (!mayShow()) return undefined;
      setShown({ text, sourceLabel, reading, feedbackSource });
      setActiveFlag(undefined);
      setDropNote('');
      callCommand('set_band', { band: reading.band }).catch(ignore);
      if (forward && isInApp()) {
        const payload: ManualScore = { result: reading, source: sourceLabel, text };
        emitToWindow('gauge', 'manual-score', payload).catch(ignore);
      }
      return reading;
    },
    [startScoring],
  );

  const manualScore = useCallback(
    (text: string, label: string) => {
      if (text.trim() === '') return;
      setMode('manual');
      callCommand('set_live', { on: false }).catch(ignore);
      void scoreAndShow(text, label, true, undefined, label);
    },
    [scoreAndShow],
  );

  // A drop read here or, for drops from other programs, by the core (`dropped-text`, numbered by
  // the core). Each source keeps the order its drops were made in: a file still being read when a
  // later drop is taken is not taken after it.
  const takeDropOutcome = useCallback(
    (outcome: DropOutcome) => {
      if (outcome.kind === 'text') manualScore(outcome.text, outcome.label);
      else if (outcome.kind === 'unreadable') setDropNote(`“${outcome.label}” could not be read.`);
    },
    [manualScore],
  );
  const [takeCoreDrop] = useState(newestDropWins);
  const [takePageDrop] = useState(newestDropWins);
  const pageDrops = useRef(0);
  const takeNumberedDrop = useCallback(
    (outcome: NumberedDropOutcome) => {
      if (takeCoreDrop(outcome.drop, outcome)) takeDropOutcome(outcome);
    },
    [takeCoreDrop, takeDropOutcome],
  );

  const backToLive = useCallback(() => {
    setMode('live');
    setPasteText('');
    callCommand('set_live', { on: true }).catch(ignore);
  }, []);

  // Mount: the demonstration text, the permission flag and the core's events.
  const demoRef = useRef({ demo, demoWhy });
  useEffect(() => {
    const { demo: d, demoWhy: why } = demoRef.current;
    if (d) {
      void scoreAndShow(d.text, d.source, false, undefined, 'Sample (fake)').then((reading) => {
        if (reading && why) setPopupFlag(1);
      });
    }
    callCommand<unknown>('ax_trusted')
      .then((reply) => {
        if (reply !== undefined) setAxTrusted(reply);
      })
      .catch(ignore);
    const subscriptions = [
      listenEvent<unknown>('ax-status', (payload) => setAxTrusted(payload)),
      listenEvent<FrontText>('front-text', (payload) => setLastFrontText(payload)),
      listenEvent('open-samples', () => setSamplesOpen(true)),
      listenEvent<NumberedDropOutcome>('dropped-text', takeNumberedDrop),
    ];
    return () => {
      for (const s of subscriptions) s.then((off) => off()).catch(ignore);
    };
  }, [scoreAndShow, takeNumberedDrop]);

  // Live mode scores every stored payload; returning to live scores the latest one.
  useEffect(() => {
    if (mode !== 'live' || !lastFrontText) return;
    const prepared = prepareFrontText(lastFrontText);
    const { app, window: win, kind, bundle } = lastFrontText;
    void scoreAndShow(prepared.text, prepared.source, false, { app, window: win, kind, bundle }, app);
  }, [mode, lastFrontText, scoreAndShow]);

  const togglePopup = useCallback((index: number) => setPopupFlag((p) => (p === index ? undefined : index)), []);
  const closePopup = useCallback(() => setPopupFlag(undefined), []);

  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    const data = takeDrop(e.dataTransfer);
    const drop = ++pageDrops.current;
    readDrop(data)
      .then((outcome) => {
        if (takePageDrop(drop, outcome)) takeDropOutcome(outcome);
      })
      .catch(ignore);
  };

  const reading = shown.reading;
  const flags = reading?.flags ?? [];
  const band = reading?.band;

  return (
    <div className="app" onDragOver={onDragOver} onDragEnter={onDragOver} onDrop={onDrop}>
      <header className="topbar">
        <img src="/brivel-icon.png" width={26} height={26} alt="" />
        <Wordmark />
        <button
          type="button"
          className={modelReady ? 'chip btnlike on-device model-on' : 'chip btnlike on-device'}
          title="Scoring runs on this device. No text is sent anywhere. Click for the local model."
          onClick={() => setModelOpen(true)}
        >
          {modelReady ? 'On-device · model' : 'On-device'}
        </button>
        <span className="spacer" />
        <div className="seg" role="group" aria-label="Mode">
          <button type="button" className={mode === 'live' ? 'on' : undefined} aria-pressed={mode === 'live'} onClick={backToLive}>
            Live window
          </button>
          <button
            type="button"
            className={mode === 'manual' ? 'on' : undefined}
            aria-pressed={mode === 'manual'}
            onClick={() => setMode('manual')}
          >
            Paste / drop
          </button>
        </div>
        <button
          type="button"
          className="btn ghost"
          disabled={!isInApp()}
          onClick={() => callCommand('toggle_gauge').catch(ignore)}
        >
          Gauge
        </button>
        <button type="button" className="btn ghost" onClick={() => setSamplesOpen(true)}>
          Samples
        </button>
        <button type="button" className="btn ghost" onClick={() => setCompanionOpen(true)}>
          Chrome
        </button>
        <button type="button" className="btn ghost" onClick={() => setAboutOpen(true)}>
          About
        </button>
      </header>

      {axTrusted === false && mode === 'live' && (
        <div className="banner">
          <div>
            <strong>Allow Accessibility to read the front window.</strong> Brivel only reads text; it never types, clicks or
            sends anything. Turn on Brivel in System Settings › Privacy &amp; Security › Accessibility, then come back. You can
            still paste or drop text.
          </div>
          <button type="button" className="btn" onClick={() => callCommand('open_ax_settings').catch(ignore)}>
            Open Settings
          </button>
        </div>
      )}

      {mode === 'manual' && (
        <div className="paste">
          <textarea
            aria-label="Text to score"
            placeholder="Paste text here, or drop a .txt file anywhere in this window…"
            value={pasteText}
            onChange={(e) => setPasteText(e.target.value)}
          />
          <div className="paste-actions">
            <button
              type="button"
              className="btn"
              disabled={pasteText.trim() === ''}
              onClick={() => manualScore(pasteText, 'Pasted text')}
            >
              Score text
            </button>
            <button type="button" className="btn ghost" onClick={backToLive}>
              Back to live
            </button>
          </div>
        </div>
      )}

      {dropNote !== '' && (
        <div className="banner drop-note" role="status">
          {dropNote}
        </div>
      )}

      <div className="body">
        <aside className="side">
          <Meter band={band} confidence={reading?.confidence} size={180} />
          <div className={band ? `band band-${band}` : 'band band-none'}>{band ? BAND_LABELS[band] : 'Waiting for text'}</div>
          <p className="muted" style={{ textAlign: 'center' }}>
            {band
              ? BAND_DESCRIPTIONS[band]
              : mode === 'live'
                ? 'Switch to a window with some text.'
                : 'Paste or drop text to score it.'}
          </p>
          {reading && (
            <>
              <span className={`conf conf-${reading.confidence}`}>{confidenceText(reading)}</span>
              <FeedbackWidget
                key={shown.text}
                text={shown.text}
                result={reading}
                source={shown.feedbackSource}
                startOpen={demoWrong}
              />
              {reading.contentType && (
                <div
                  className="ctype"
                  title="Cut points are tuned per kind of text. Detected from the app or site plus cues in the text."
                >
                  Reads as: <b>{reading.contentType.label}</b>
                  {reading.contentType.hospitality && ' · hospitality'}
                  {reading.contentType.note && (
                    <>
                      {' '}
                      <span className="muted small">{reading.contentType.note}</span>
                    </>
                  )}
                </div>
              )}
              <p className="summary">{reading.summary}</p>
              {reading.looksLikeResume && (
                <div className="resume-note">
                  <b>Resume detected.</b> {RESUME_NOTE}
                </div>
              )}
              <ul className="signals">
                {reading.signals.map((s) => (
                  <li key={s.id}>
                    <span className={dotClass(s.lean)} />
                    <div>
                      <b>{s.label}</b>
                      <div className="muted small">{s.note}</div>
                    </div>
                  </li>
                ))}
              </ul>
            </>
          )}
          <p className="disclaimer">
            Brivel gives a rough style read, not proof. It can be wrong both ways. Plain or formal writing can look
            generated. Don&apos;t use it as the only reason for any decision about a person.
          </p>
        </aside>

        <section className="doc">
          <div className="doc-head">
            <p>{shown.sourceLabel || 'No source yet'}</p>
            {reading && <p>{flagCountText(flags.length)}</p>}
          </div>
          <div className="doc-text" ref={docText}>
            {shown.text === '' ? (
              <p className="muted">Nothing scored yet.</p>
            ) : (
              <FlagHighlighter text={shown.text} flags={flags} active={activeFlag} setActive={setActiveFlag} scroller={docText} />
            )}
          </div>
          {flags.length > 0 && (
            <FlagList
              flags={flags}
              whole={drawnWhole(shown.text)}
              active={activeFlag}
              popupFlag={popupFlag}
              setActive={setActiveFlag}
              togglePopup={togglePopup}
              closePopup={closePopup}
            />
          )}
        </section>
      </div>

      {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
      {modelOpen && <ModelDialog onClose={() => setModelOpen(false)} status={lmStatus} setStatus={setLmStatus} />}
      {companionOpen && <CompanionDialog onClose={() => setCompanionOpen(false)} />}
      {samplesOpen && <SamplesDialog onClose={() => setSamplesOpen(false)} />}
    </div>
  );
}
