// Builds the scorer bundle with the page's own Vite into a fresh temporary folder.
import { mkdtempSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = join(here, '..', '..', 'ui');
export const requireUi = createRequire(join(uiDir, 'package.json'));

export async function buildScoringBundle({ minify = true } = {}) {
  const vite = await import(pathToFileURL(requireUi.resolve('vite')).href);
  const outDir = mkdtempSync(join(tmpdir(), 'brivel-scoring-'));
  const result = await vite.build({
    configFile: false,
    root: uiDir,
    logLevel: 'warn',
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      minify,
      lib: { entry: join(here, 'entry.ts'), formats: ['es'], fileName: () => 'scoring.js' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const chunks = outputs.filter((o) => o.type === 'chunk').map((o) => ({ file: o.fileName, bytes: o.code.length }));
  return { outDir, chunks };
}

export async function loadInNode(outDir) {
  await import(pathToFileURL(join(outDir, 'scoring.js')).href);
  return globalThis.__brivelScoring;
}
