import { createRoot } from 'react-dom/client';
import { useEffect, useState } from 'react';
import { callCommand, isInApp, listenEvent } from './bridge';

// Minimal views until the full main and gauge views land.
function MainView() {
  const [last, setLast] = useState<string>('');
  useEffect(() => {
    const off = listenEvent<{ text?: string }>('front-text', (p) => setLast(p?.text ?? ''));
    return () => void off.then((f) => f());
  }, []);
  return (
    <main>
      <h1>Brivel</h1>
      <p>{isInApp() ? 'Running in the application.' : 'Running in a browser.'}</p>
      <button type="button" onClick={() => void callCommand('toggle_gauge').catch(() => {})}>Gauge</button>
      <p>{last}</p>
    </main>
  );
}

function GaugeView() {
  return <div>Brivel gauge</div>;
}

export function startApp(): void {
  const query = new URLSearchParams(window.location.search);
  const root = createRoot(document.getElementById('root')!);
  root.render(query.get('view') === 'gauge' ? <GaugeView /> : <MainView />);
}
