import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The core serves these files from memory; no inlined data URLs for scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    // A time limit catches a hang; the tests that compare fast paths with their plain forms on
    // long random texts take several seconds on a busy machine. Speed is the benchmarks' business.
    testTimeout: 120_000,
  },
});
