import { describe, expect, test } from 'vitest';
import { loadHospitalityCorpus, type CorpusRecord } from './corpus';
import { detectContentType } from './contentType';

const HOSP = await loadHospitalityCorpus();

const FALL_TO_OTHER = [
  't-hu-candidate-email', 't-hu-client-email', 't-hu-linkedin-gm', 't-hu-recruiter-email2', 'h-hu-recruiter-email',
  'h-hu-candidate-email', 'h-hu-client-email', 'h-hu-linkedin', 'h-hu-recruiter-checkin', 'h-ed-linkedin', 'h-ed-client',
];
const NOT_HOSPITALITY = ['t-hu-candidate-email', 't-ai-client-email', 't-ai-recruiter-email2', 'h-ai-candidate-email'];
const IDS = [
  't-hu-resume-gm', 't-hu-resume-fb', 't-hu-summary-club', 't-hu-cover-resort', 't-hu-recruiter-email', 't-hu-candidate-email',
  't-hu-client-email', 't-hu-linkedin-gm', 't-hu-jd-human', 't-hu-ehs-template', 't-hu-recruiter-email2', 't-hu-resume-chef',
  't-ai-resume-gm', 't-ai-resume-fb', 't-ai-summary-club', 't-ai-cover-resort', 't-ai-recruiter-email', 't-ai-candidate-email',
  't-ai-client-email', 't-ai-linkedin-gm', 't-ai-jd', 't-ai-ehs-template', 't-ai-recruiter-email2', 't-ai-resume-chef',
  'h-hu-resume-dor', 'h-hu-cover-gm', 'h-hu-recruiter-email', 'h-hu-candidate-email', 'h-hu-client-email', 'h-hu-linkedin',
  'h-hu-jd', 'h-hu-ehs-template', 'h-hu-summary-hm', 'h-hu-recruiter-checkin', 'h-ai-resume-dor', 'h-ai-cover-gm',
  'h-ai-recruiter-email', 'h-ai-candidate-email', 'h-ai-client-email', 'h-ai-linkedin', 'h-ai-jd', 'h-ai-ehs-template',
  'h-ai-summary-hm', 'h-ai-recruiter-checkin', 'h-ed-cover', 'h-ed-recruiter', 'h-ed-summary', 'h-ed-linkedin', 'h-ed-client',
  'h-ed-ehs',
];

function tally(records: readonly CorpusRecord[], key: (r: CorpusRecord) => string): Record<string, number> {
  const out: Record<string, number> = {};
  for (const r of records) out[key(r)] = (out[key(r)] ?? 0) + 1;
  return out;
}

describe('the labelled corpus', () => {
  test('holds the fifty records in file order', () => {
    expect(HOSP.map((r) => r.id)).toEqual(IDS);
  });

  test('counts by truth, split, type, hint and edit', () => {
    expect(tally(HOSP, (r) => r.truth)).toEqual({ human: 22, ai: 28 });
    expect(tally(HOSP, (r) => `${r.split} ${r.truth}`)).toEqual({ 'tune human': 12, 'tune ai': 12, 'holdout human': 10, 'holdout ai': 16 });
    expect(tally(HOSP, (r) => r.type)).toEqual({
      resume: 13, email_recruiter: 9, cover_letter: 5, email_client: 5, linkedin: 5, recruiting_template: 5, email_candidate: 4, job_description: 4,
    });
    const hinted = HOSP.filter((r) => r.hint !== undefined);
    expect(hinted).toHaveLength(23);
    expect(hinted.every((r) => r.type.startsWith('email_') || r.type === 'linkedin')).toBe(true);
    const edited = HOSP.filter((r) => 'edited' in r);
    expect(edited.map((r) => [r.edited, r.truth, r.split, r.type])).toEqual([
      [true, 'ai', 'holdout', 'cover_letter'],
      [true, 'ai', 'holdout', 'email_recruiter'],
      [true, 'ai', 'holdout', 'resume'],
      [true, 'ai', 'holdout', 'linkedin'],
      [true, 'ai', 'holdout', 'email_client'],
      [true, 'ai', 'holdout', 'recruiting_template'],
    ]);
  });

  test.each(HOSP.map((r) => ({ id: r.id, r })))('$id: fields, id scheme, hint and text', ({ r }) => {
    const keys = ['id', 'truth', 'type', 'split', ...(r.hint ? ['hint'] : []), ...('edited' in r ? ['edited'] : []), 'text'];
    expect(Object.keys(r)).toEqual(keys);
    const [split, author] = r.id.split('-');
    expect(split).toBe(r.split === 'tune' ? 't' : 'h');
    expect(author).toBe(r.truth === 'human' ? 'hu' : r.edited ? 'ed' : 'ai');
    const hints: Record<string, { app: string; kind: string } | undefined> = {
      email_recruiter: { app: 'Mail', kind: 'mail' },
      email_candidate: { app: 'Gmail', kind: 'mail' },
      email_client: { app: 'Outlook', kind: 'mail' },
      linkedin: { app: 'www.linkedin.com', kind: 'post' },
    };
    expect(r.hint).toEqual(hints[r.type]);
    expect(r.text.length).toBeGreaterThanOrEqual(293);
    expect(r.text.length).toBeLessThanOrEqual(924);
    expect([...r.text].length).toBeGreaterThanOrEqual(293);
    expect(r.text).not.toContain('\r');
  });

  test('people and models share a slug per split, except the tune job ads', () => {
    const slug = (id: string) => id.split('-').slice(2).join('-');
    for (const human of HOSP.filter((r) => r.truth === 'human' && r.id !== 't-hu-jd-human')) {
      const twin = HOSP.find((r) => r.truth === 'ai' && !r.edited && r.split === human.split && slug(r.id) === slug(human.id));
      expect(twin?.type, human.id).toBe(human.type);
    }
    expect(HOSP.some((r) => r.truth === 'ai' && slug(r.id) === 'jd-human')).toBe(false);
  });

  test.each(HOSP.map((r) => ({ id: r.id, r })))('$id: detected type with and without its hint', ({ r }) => {
    expect(detectContentType(r.text, r.hint).type).toBe(r.type);
    expect(detectContentType(r.text).type).toBe(FALL_TO_OTHER.includes(r.id) ? 'other' : r.type);
    expect(detectContentType(r.text, r.hint).hospitality).toBe(!NOT_HOSPITALITY.includes(r.id));
  });
});
