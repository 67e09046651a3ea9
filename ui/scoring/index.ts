// Public face of the scorer for the views.

export type * from './types';
export { textScorer, score, scoreTyped, styleCheckMasked, attachContentType } from './scorer';
export { styleCheck } from './styleCheck';
export { detectContentType, classifyHint, CONTENT_TYPE_LABELS } from './contentType';
export { maskDomainPhrases } from './mask';
export { blendWithModel, capBand, modelPredictability, styleScore, CUT_POINTS, DEFAULT_CUT_POINTS, BAND_ORDER } from './blend';
export { sentencesOf, wordsOf, clamp01 } from './text';
export { loadHospitalityCorpus } from './corpus';
export type { CorpusRecord } from './corpus';
