// Bench and report bundle: the scorer as the page ships it, without the views.
import { scoreTyped } from '../../ui/scoring/pipeline';
import { loadHospitalityCorpus } from '../../ui/scoring/corpus';

(globalThis as Record<string, unknown>).__brivelScoring = { scoreTyped, loadHospitalityCorpus };
