import { useEffect, useState, type MouseEvent } from 'react';
import type { Reading } from '../scoring/types';
import { textScorer } from '../scoring';
import type { FrontText } from '../companion/types';
import { prepareFrontText } from '../companion/prepareFrontText';
import { FeedbackWidget } from '../samples/FeedbackWidget';
import { listenEvent, startDragging, toggleMaximize } from './bridge';
import { BAND_LABELS } from './bands';
import { Meter } from './Meter';
import { newestStartedWins } from './readingOrder';
import type { ManualScore } from './MainWindow';

export interface GaugeDemo {
  text: string;
  result: Reading;
}

export interface GaugeViewProps {
  demo?: GaugeDemo;
}

// The text, source and reading that one scoring produced together; the feedback widget only ever
// gets such a pair, so a saved sample never matches a new text with an older reading.
interface Scored {
  text: string;
  source: string;
  reading: Reading;
}

function ignore(): void {}

// Only a press directly on the background moves the window, never one on the meter, texts or buttons.
function onDragRegionDown(e: MouseEvent) {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  if (e.detail === 2) toggleMaximize().catch(ignore);
  else startDragging().catch(ignore);
}

export function GaugeView({ demo }: GaugeViewProps) {
  const [shownReading, setShownReading] = useState<Reading | undefined>(demo?.result);
  const [subline, setSubline] = useState(demo ? 'Sample (fake)' : '');
  const [feedbackSource, setFeedbackSource] = useState(demo ? 'Sample (fake)' : '');
  const [shownText, setShownText] = useState(demo?.text ?? '');
  const [scored, setScored] = useState<Scored | undefined>(
    demo ? { text: demo.text, source: 'Sample (fake)', reading: demo.result } : undefined,
  );
  const [inFlight, setInFlight] = useState(0);

  useEffect(() => {
    document.body.classList.add('gauge-body');
    return () => document.body.classList.remove('gauge-body');
  }, []);

  useEffect(() => {
    if (demo) return;
    const startScoring = newestStartedWins();
    const onFrontText = (payload: FrontText) => {
      const prepared = prepareFrontText(payload);
      const source = payload.app;
      setSubline(payload.kind === 'selection' ? 'Selection' : payload.app);
      setFeedbackSource(source);
      setShownText(prepared.text);
      setInFlight((n) => n + 1);
      const mayShow = startScoring();
      const { app, window: win, kind, bundle } = payload;
      textScorer
        .score(prepared.text, { app, window: win, kind, bundle })
        .then((reading) => {
          if (!mayShow()) return;
          setShownReading(reading);
          setScored({ text: prepared.text, source, reading });
        })
        .catch(ignore)
        .finally(() => setInFlight((n) => n - 1));
    };
    // The main window sends a reading only once it is shown there, so it is the newest of this view
    // when it arrives: a live text still being scored here gives way to it.
    const onManualScore = (payload: ManualScore) => {
      startScoring()();
      setSubline(payload.source);
      setFeedbackSource(payload.source);
      setShownText(payload.text);
      setShownReading(payload.result);
      setScored({ text: payload.text, source: payload.source, reading: payload.result });
    };
    const subscriptions = [
      listenEvent<FrontText>('front-text', onFrontText),
      listenEvent<ManualScore>('manual-score', onManualScore),
    ];
    return () => {
      for (const s of subscriptions) s.then((off) => off()).catch(ignore);
    };
  }, [demo]);

  const band = shownReading?.band;
  const small = shownReading?.confidence === 'low' ? 'Low confidence' : subline || 'No text yet';
  // While a scoring runs, the widget waits for the reading that belongs to the new text.
  const widget = inFlight === 0 && scored && scored.text === shownText && scored.source === feedbackSource ? scored : undefined;

  return (
    <div className="gauge" data-drag-region="" onMouseDown={onDragRegionDown}>
      <div className="gauge-row" data-drag-region="" onMouseDown={onDragRegionDown}>
        <Meter band={band} confidence={shownReading?.confidence} size={120} />
        <div className="gauge-text" data-drag-region="" onMouseDown={onDragRegionDown}>
          <div className={band ? `gauge-band band-${band}` : 'gauge-band band-none'}>{band ? BAND_LABELS[band] : 'Waiting'}</div>
          <div className="muted small">{small}</div>
          {shownReading?.contentType && <div className="muted small ctype-mini">{shownReading.contentType.label}</div>}
        </div>
      </div>
      {widget && <FeedbackWidget key={widget.text} text={widget.text} result={widget.reading} source={widget.source} compact />}
    </div>
  );
}
