import { createRoot } from 'react-dom/client';
import { scoreTyped } from '../scoring';
import { loadHospitalityCorpus } from '../scoring/corpus';
import { seedDemo } from '../samples/store';
import { isInApp } from './bridge';
import { MainWindow } from './MainWindow';
import { readSwitches } from './switches';
import { GaugeView } from './GaugeView';

const DEMO_SOURCE = 'Sample text (fake)';
const DEMO_BASE_TS = Date.parse('2026-11-29T21:10:00-05:00');

async function demoText(name: string): Promise<string> {
  const texts = await import('./samples');
  if (name === 'hosp') {
    const corpus = await loadHospitalityCorpus();
    return corpus.find((entry) => entry.id === 't-ai-cover-resort')?.text ?? '';
  }
  if (name === 'human') return texts.HUMAN_SAMPLE;
  if (name === 'resume') return texts.RESUME_SAMPLE;
  return texts.AI_SAMPLE;
}

async function seedDemoSamples(): Promise<void> {
  const texts = await import('./samples');
  const sample = (offset: number, source: string, reading: string, correction: string, text: string) => ({
    ts: DEMO_BASE_TS + offset,
    source,
    reading,
    correction,
    text,
    flags: [],
    scorer: 'heuristic-v1',
  });
  seedDemo([
    sample(0, 'Mail', 'high', 'low', texts.FORMAL_EMAIL_SAMPLE),
    sample(540_000, 'Gmail', 'mixed', 'high', texts.AI_EMAIL_SAMPLE),
    sample(1_260_000, 'Preview', 'high', 'mixed', texts.FORMAL_RESUME_SAMPLE),
  ]);
}

export function startApp(): void {
  const sw = readSwitches(window.location.search);
  const root = createRoot(document.getElementById('root')!);
  const gauge = sw.view === 'gauge';
  if (!sw.demo || isInApp()) {
    root.render(gauge ? <GaugeView /> : <MainWindow />);
    return;
  }
  const name = sw.demo;
  void (async () => {
    const text = await demoText(name);
    if (gauge) {
      root.render(<GaugeView demo={{ text, result: scoreTyped(text, undefined, null) }} />);
      return;
    }
    if (sw.samples) await seedDemoSamples();
    root.render(
      <MainWindow
        demo={{ text, source: DEMO_SOURCE }}
        demoWhy={sw.why}
        demoSamples={sw.samples}
        demoWrong={sw.wrong}
        demoModel={sw.model}
      />,
    );
  })();
}
