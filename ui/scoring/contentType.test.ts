import { describe, expect, test } from 'vitest';
import { CONTENT_TYPE_LABELS, classifyHint, detectContentType } from './contentType';
import type { ContentTypeId, SourceHint } from './types';

const MAIL: SourceHint = { app: 'Mail', kind: 'mail' };

describe('classifyHint', () => {
  test.each([
    { name: 'no hint', hint: undefined, expected: { kind: 'none' } },
    { name: 'empty hint', hint: {}, expected: { kind: 'none' } },
    { name: 'LinkedIn jobs page', hint: { app: 'www.linkedin.com', window: 'Jobs | careers' }, expected: { kind: 'type', type: 'linkedin' } },
    { name: 'kind mail', hint: { kind: 'mail' }, expected: { kind: 'email' } },
    { name: 'kind draft', hint: { kind: 'draft' }, expected: { kind: 'email' } },
    { name: 'outlook.exe bundle', hint: { bundle: 'outlook.exe' }, expected: { kind: 'email' } },
    { name: 'olk.exe is no mail app', hint: { bundle: 'olk.exe' }, expected: { kind: 'none' } },
    { name: 'hxoutlook.exe has no edge before outlook', hint: { bundle: 'hxoutlook.exe' }, expected: { kind: 'none' } },
    { name: 'Gmail web mail host', hint: { app: 'mail.google.com' }, expected: { kind: 'email' } },
    { name: 'Thunderbird-like title with Mail', hint: { window: 'Inbox - Mail' }, expected: { kind: 'email' } },
    { name: 'mail app whose title says careers', hint: { app: 'Outlook', window: 'Careers at Hotel Nord' }, expected: { kind: 'email' } },
    { name: 'careers page', hint: { window: 'Careers at Hotel Nord' }, expected: { kind: 'type', type: 'job_description' } },
    { name: 'jobs. host', hint: { app: 'jobs.example.org' }, expected: { kind: 'type', type: 'job_description' } },
    { name: '/jobs path', hint: { window: 'example.org/jobs/123' }, expected: { kind: 'type', type: 'job_description' } },
    { name: 'greenhouse', hint: { app: 'boards.greenhouse.io' }, expected: { kind: 'type', type: 'job_description' } },
    { name: 'plain editor', hint: { app: 'Text Editor', window: 'notes.txt', bundle: 'gedit', kind: 'focused' }, expected: { kind: 'none' } },
  ])('$name', ({ hint, expected }) => {
    expect(classifyHint(hint)).toEqual(expected);
  });
});

const SUBMITTAL = 'Position: Front Office Manager\nComp: 70k\nRelo: yes\nNotes: strong with guests';
const JOB_AD =
  'Night Auditor\nWe are seeking a calm night auditor.\nRequirements:\n- 2 years experience preferred\n- weekends\n- audit tools\nMust be able to lift 20 lbs.';
const POST = 'So proud of the kitchen crew this week. #teamwork 🎉';
const RESUME = 'Dana Kim\nSous Chef, Harbour Inn, 2018 – present\n- Ran the line\n- Cut food cost\n- Trained cooks';
const COVER =
  'Dear Ms. Hale,\nI am writing to apply for the Banquet Manager position at the Linden Hotel.\nMy resume is attached.\nSincerely,\nOmar Reyes';
const RECRUITER = 'Hi Sam,\nI have a GM search for a client in Denver, base plus bonus. Open to a quick call?\nThanks,\nLia';
const CANDIDATE = 'Hi Lia,\nThanks for the call today. My start date could be June 3 and my notice is two weeks.\nBest,\nSam';
const CLIENT = 'Hi Lia,\nThanks for the candidates. We want to meet two of them and pass on the third. Same fee terms as last search?\nBest,\nRae';

describe('detectContentType', () => {
  const cases: { name: string; text: string; hint?: SourceHint; type: ContentTypeId }[] = [
    { name: 'empty text', text: '', type: 'other' },
    { name: 'empty text from a careers page', text: '', hint: { window: 'Careers' }, type: 'job_description' },
    { name: 'empty draft reaches no cue floor', text: '', hint: { kind: 'draft' }, type: 'other' },
    { name: 'submittal fields', text: SUBMITTAL, type: 'recruiting_template' },
    { name: 'submittal fields from LinkedIn', text: 'Comp: 90k\nRelo: no\nNotes: ready', hint: { app: 'www.linkedin.com' }, type: 'recruiting_template' },
    { name: 'compensation alone is no submittal field', text: 'Compensation: 90k\nRelo: no\nNotes: ready', type: 'other' },
    { name: 'candidate line beats a job-board hint', text: 'Candidate: Ana Ruiz', hint: { window: 'Careers' }, type: 'recruiting_template' },
    { name: 'candidate overview heading', text: 'Candidate Overview:\nAna ran two hotels.', type: 'recruiting_template' },
    { name: 'job ad', text: JOB_AD, type: 'job_description' },
    { name: 'two job cues and three bullets', text: 'Requirements:\n- a\n- b\n- c\nMust be able to stand.', type: 'job_description' },
    { name: 'informal opening stops the bullet rule', text: 'Hi all\nRequirements:\n- a\n- b\n- c\nMust be able to stand.', type: 'other' },
    { name: 'job-board hint', text: 'Anything at all.', hint: { app: 'www.indeed.com' }, type: 'job_description' },
    { name: 'post cues', text: POST, type: 'linkedin' },
    { name: 'LinkedIn hint', text: 'Short note.', hint: { app: 'www.linkedin.com', kind: 'post' }, type: 'linkedin' },
    { name: 'resume layout', text: RESUME, type: 'resume' },
    { name: 'one range to present and three bullets', text: '2019 - present\n- a\n- b\n- c', type: 'resume' },
    { name: 'two year ranges', text: 'Inn 2010-2014, Lodge 2014-2019.', type: 'resume' },
    { name: 'summary heading', text: 'Professional Summary\nCalm host.', type: 'resume' },
    { name: 'title line', text: 'General Manager | Harbour Inn | 2016', type: 'resume' },
    { name: 'cover letter', text: COVER, type: 'cover_letter' },
    { name: 'informal letter is no cover letter', text: 'Hi Ms. Hale,\n' + COVER, type: 'email_candidate' },
    { name: 'recruiter mail without hint', text: RECRUITER, type: 'email_recruiter' },
    { name: 'candidate mail without hint', text: CANDIDATE, type: 'email_candidate' },
    { name: 'client mail without hint', text: CLIENT, type: 'email_client' },
    { name: 'greeting and sign-off with one recruiter cue', text: 'Hi Sam,\nThe role is yours if you like.\nThanks,\nLia', type: 'other' },
    { name: 'mail hint and one client cue', text: 'Send the terms.', hint: MAIL, type: 'email_recruiter' },
    // R = K = L = 2: the client reading wins its tie.
    { name: 'all tied at two', text: 'The role has a bonus. My notice is short; start date soon. Fee is fine; we pass.', hint: MAIL, type: 'email_client' },
    // R = K = 2, L = 1: the candidate reading wins over the recruiter.
    { name: 'candidate wins a tie with recruiter', text: 'The role and base. My notice, then start date. Fee.', hint: MAIL, type: 'email_candidate' },
    // R = 3, K = L = 2.
    { name: 'recruiter takes the rest', text: 'The role, base, interview. My notice, start date. Fee, and we pass.', hint: MAIL, type: 'email_recruiter' },
    { name: 'mail hint with no cue at all', text: 'See you at lunch.', hint: MAIL, type: 'other' },
    { name: 'CR LF sign-off still counts', text: 'Hi Sam,\r\nThe client role pays a good base.\r\nThanks,\r\nLia', type: 'email_recruiter' },
  ];
  test.each(cases)('$name', ({ text, hint, type }) => {
    expect(detectContentType(text, hint)).toEqual({ type, label: CONTENT_TYPE_LABELS[type], hospitality: expect.any(Boolean) });
  });

  test.each([
    { text: 'We stayed at the hotel.', hospitality: true },
    { text: 'We like hotels.', hospitality: false },
    { text: 'Members only.', hospitality: true },
    { text: 'RevPAR rose.', hospitality: true },
    { text: 'The bank was closed.', hospitality: false },
  ])('hospitality: $text', ({ text, hospitality }) => {
    expect(detectContentType(text).hospitality).toBe(hospitality);
  });
});
