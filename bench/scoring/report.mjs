// Prints the style-only reading (no model answer) of every labelled corpus record: its detected
// type, band and raw score, then the accuracy on each split. A person's text is read right when
// it reads Low; a model's text when it reads Mixed or High. Nothing here feeds back into the
// scorer's thresholds.
// Usage: node bench/scoring/report.mjs   (after npm ci in ui/)
import { rmSync } from 'node:fs';
import { buildScoringBundle, loadInNode } from './build.mjs';

const { outDir } = await buildScoringBundle();
try {
  const api = await loadInNode(outDir);
  const corpus = await api.loadHospitalityCorpus();
  const right = { tune: [0, 0], holdout: [0, 0] };
  console.log(`${'id'.padEnd(24)} ${'truth'.padEnd(5)} ${'split'.padEnd(7)} ${'detected type'.padEnd(20)} ${'band'.padEnd(5)}   raw`);
  for (const record of corpus) {
    const reading = api.scoreTyped(record.text, record.hint, null);
    const correct = record.truth === 'human' ? reading.band === 'low' : reading.band !== 'low';
    right[record.split][0] += correct ? 1 : 0;
    right[record.split][1] += 1;
    console.log(
      `${record.id.padEnd(24)} ${record.truth.padEnd(5)} ${record.split.padEnd(7)} ${reading.contentType.type.padEnd(20)} ${reading.band.padEnd(5)} ${reading.raw.toFixed(4)}${correct ? '' : '  (wrong)'}`,
    );
  }
  for (const split of ['tune', 'holdout']) {
    const [ok, all] = right[split];
    console.log(`${split} accuracy: ${ok}/${all} = ${((100 * ok) / all).toFixed(1)}%`);
  }
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
