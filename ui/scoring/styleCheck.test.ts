import { describe, expect, test } from 'vitest';
import { styleCheck } from './styleCheck';
import type { Reading } from './types';

function lean(reading: Reading, id: string): number {
  return reading.signals.find((s) => s.id === id)!.lean;
}
function note(reading: Reading, id: string): string {
  return reading.signals.find((s) => s.id === id)!.note;
}

describe('each signal turns on and stays off', () => {
  test.each([
    { id: 'burst', text: 'The cat sat on the mat. The dog ran to the park. The bird flew over the tree.', lean: 1 },
    { id: 'burst', text: 'Go now please. This is a much longer sentence with many more words in it than the first one. Yes it is.', lean: 0 },
    { id: 'stock', text: 'We delve into it.', lean: 1 },
    { id: 'stock', text: 'We went into it.', lean: 0 },
    { id: 'buzz', text: 'Our exciting journey brings growth and success.', lean: 1 },
    { id: 'buzz', text: 'The soup was cold and the bread was stale.', lean: 0 },
    { id: 'trans', text: 'Moreover, the room was clean.', lean: 1 },
    { id: 'trans', text: 'The room was clean.', lean: 0 },
    { id: 'hedge', text: 'It may rain.', lean: 1 },
    { id: 'hedge', text: 'It will rain.', lean: 0 },
    { id: 'pattern', text: "Here's a plan for you.", lean: 0.3 },
    { id: 'pattern', text: 'A plan for you.', lean: 0 },
    { id: 'lex', text: 'Every single word here differs completely.', lean: 1 },
    { id: 'lex', text: 'The cat and the cat and the cat.', lean: 0 },
    { id: 'texture', text: 'lol this is gonna be fun!!', lean: 0 },
    { id: 'texture', text: 'The hotel has forty rooms and a large garden near the lake.', lean: 0.5 },
    { id: 'punct', text: 'It worked — mostly, and then it stopped.', lean: 1 },
    { id: 'punct', text: 'It worked, mostly, and then it stopped.', lean: 0 },
  ])('$id $lean: $text', ({ id, text, lean: expected }) => {
    expect(lean(styleCheck(text), id)).toBeCloseTo(expected, 10);
  });
});

describe('signal details', () => {
  test.each([
    { name: 'ASCII apostrophe opens an assistant line', text: "Here's a plan", id: 'pattern', lean: 0.3 },
    { name: 'no apostrophe also matches', text: 'Heres a plan', id: 'pattern', lean: 0.3 },
    { name: 'typographic apostrophe does not', text: 'Here’s a plan', id: 'pattern', lean: 0 },
    { name: 'closing question to the reader', text: 'Hey, how are you doing today? Do you want to meet?', id: 'pattern', lean: 0.2 },
    { name: 'a question in the line before last still closes', text: 'Do you want to meet?\nSee you then', id: 'pattern', lean: 0.2 },
    { name: 'a question three lines up does not', text: 'Do you want to meet?\nMaybe.\nSee you then', id: 'pattern', lean: 0 },
    { name: 'three tidy lists', text: 'We had eggs, ham, and toast.', id: 'pattern', lean: 1 },
    { name: 'not X, it is Y', text: 'This is not a job — it is a calling.', id: 'pattern', lean: 0.35 },
    { name: 'headers', text: '## One\n**Two bold**\n1. **Three**', id: 'pattern', lean: 0.5 },
    { name: 'year ranges are not pivots', text: 'Front desk 2019 – 2021, then 2021—present at the inn.', id: 'punct', lean: 0 },
    { name: 'a colon before a lower-case word pivots', text: 'One thing matters: service, always and forever here.', id: 'punct', lean: 1 },
    { name: 'two-word upbeat entry never counts', text: 'Bring your best selves to work today, friends.', id: 'buzz', lean: 0 },
    { name: 'May as a month is a hedge', text: 'We open in May with ten new rooms and a pool.', id: 'hedge', lean: 1 },
  ])('$name', ({ text, id, lean: expected }) => {
    expect(lean(styleCheck(text), id)).toBeCloseTo(expected, 10);
  });

  test('notes name what was found', () => {
    const r = styleCheck('## One\n**Two bold**\n1. **Three**\nWe had eggs, ham, and toast. This is not a job — it is a calling. 🎉');
    expect(note(r, 'pattern')).toBe('1 tidy list(s) of three, bold or numbered headers, emoji/hashtag sign-off, “not X — it\'s Y” line');
    expect(note(styleCheck('Hey, how are you doing today? Do you want to meet?'), 'pattern')).toBe('Little templated structure.');
    expect(note(styleCheck('Elevate your stay.'), 'stock')).toBe('Uses common template phrases (“elevate your”, “elevate your”).');
    expect(note(styleCheck('Moreover, yes. Moreover, no.'), 'trans')).toBe('2 sentence(s) open with a formal connector like “Moreover”.');
  });

  test('a resume damps rhythm, upbeat wording and texture and ignores mail cliches in the lean', () => {
    const resume = 'Summary\nExperience\nEducation\nSkills\n• Results-driven, detail-oriented manager';
    const r = styleCheck(resume);
    expect(r.looksLikeResume).toBe(true);
    expect(r.signals.map((s) => s.weight)).toEqual([0.7 * 0.4, 2.2, 1.6 * 0.4, 0.8, 0.5, 1.3, 0.3, 1.4 * 0.4, 0.5]);
    expect(lean(r, 'stock')).toBe(0);
    expect(note(r, 'stock')).toBe('Uses common template phrases (“results-driven”, “detail-oriented”).');
    // Outside a resume the same cliches count half each.
    expect(lean(styleCheck('Results-driven, detail-oriented manager'), 'stock')).toBe(1);
  });
});

describe('whole readings', () => {
  const emptyLeans = [0.3, 0, 0, 0, 0, 0, 0, 0.5, 0];
  test.each([{ text: '' }, { text: ' \n\t\r\n ' }])('empty or blank text %#', ({ text }) => {
    const r = styleCheck(text);
    expect(r).toMatchObject({
      scorer: 'heuristic-v2',
      band: 'low',
      confidence: 'low',
      wordCount: 0,
      sentenceCount: 0,
      flags: [],
      looksLikeResume: false,
      summary: 'Reads like a person wrote it.',
    });
    expect(r.signals.map((s) => s.lean)).toEqual(emptyLeans);
    expect(r.signals.map((s) => s.note)).toEqual([
      'Sentence lengths vary a moderate amount.',
      'No common template phrases found.',
      'Wording is mostly concrete.',
      'Few formal connectors.',
      'Little hedging.',
      'Little templated structure.',
      'Vocabulary is everyday and repeats naturally.',
      'Few casual asides or fragments.',
      'Plain punctuation.',
    ]);
    expect(r.raw).toBeCloseTo(0.91 / 9.3, 12);
  });

  test('one lower-case word is texture and broad vocabulary', () => {
    const r = styleCheck('ok');
    expect([lean(r, 'texture'), lean(r, 'lex'), r.band]).toEqual([0, 1, 'low']);
    expect(note(r, 'texture')).toBe('Has fragments, asides or casual marks people tend to type.');
    expect(note(r, 'lex')).toBe('Vocabulary is broad and polished.');
  });

  test('three emoji alone', () => {
    const r = styleCheck('😀🎉👍');
    expect(lean(r, 'pattern')).toBe(0.5);
    expect(note(r, 'pattern')).toBe('emoji/hashtag sign-off');
    expect(r.raw).toBeCloseTo(1.56 / 9.3, 12);
    expect(r.band).toBe('low');
  });

  test('rhythm, hedging and punctuation alone never lift a text out of low', () => {
    const r = styleCheck('It may rain — maybe — it might. Perhaps it could potentially help — typically it can help. I may stay — or not.');
    expect(r.wordCount).toBe(20);
    expect(r.raw).toBeCloseTo(0.258, 3);
    expect(r.band).toBe('low');
    expect(lean(r, 'lex')).toBeCloseTo(0.2, 12);
    expect(note(r, 'lex')).toBe('Vocabulary is everyday and repeats naturally.');
    expect(r.flags.map((f) => [f.index, f.level, f.reasons])).toEqual([
      [0, 'watch', ['Stacked hedges', 'Dramatic dash']],
      [1, 'watch', ['Stacked hedges', 'Dramatic dash']],
    ]);
  });

  test('a templated text reads high with its flags', () => {
    const text =
      "In today's fast-paced world, success requires collaboration, innovation, and dedication. Moreover, it is important to note that growth is essential. Furthermore, teams thrive when leaders foster meaningful connection. Ultimately, the journey is the reward.";
    const r = styleCheck(text);
    expect([r.wordCount, r.sentenceCount, r.band, r.confidence]).toEqual([34, 4, 'high', 'low']);
    expect(r.signals.map((s) => s.lean)).toEqual([1, 1, 1, 1, 0, 0.5, 1, expect.closeTo(0.402, 3), 0]);
    expect(note(r, 'stock')).toBe(
      'Uses common template phrases (“in today\'s fast-paced”, “it is important to note”, “ultimately,”, “fast-paced”).',
    );
    expect(r.raw).toBeCloseTo(0.7326, 4);
    expect(r.summary).toBe('Reads generated, mostly from stock phrasing and generic upbeat wording.');
    expect(r.flags.map((f) => [f.index, f.level, f.reasons])).toEqual([
      [0, 'strong', ["Template phrase: “in today's fast-paced”", 'Tidy list of three', 'Packed with upbeat filler words']],
      [1, 'strong', ['Template phrase: “it is important to note”', 'Opens with a formal connector']],
      [2, 'watch', ['Opens with a formal connector', 'Packed with upbeat filler words']],
      [3, 'watch', ['Template phrase: “ultimately,”']],
    ]);
    for (const f of r.flags) expect(text.slice(f.start, f.end)).toBe(f.text);
  });

  test('a high raw score without a strong template signal is held at mixed', () => {
    const r = styleCheck('The ferry might leave early — check twice. The market could close soon — plan ahead. The museum may open late — bring coffee. 😀🎉👍');
    expect(r.raw).toBeCloseTo(3.35 / 9.3, 10);
    expect(r.band).toBe('mixed');
    // Equal products keep signal order: rhythm before texture.
    expect(r.summary).toBe('Mixed signals; sentence rhythm and personal texture stand out.');
  });

  test('mixed band names the two strongest signals', () => {
    // One stock phrase in a longer plain text: the gate opens but raw stays moderate.
    const r = styleCheck(
      'We delve into the menu at the old inn. Then we order soup and bread, and later we walk home along the river in the dark because the last bus left early. The owner waved at us from the door. It was cold outside and nobody else was around, so we sang old songs the whole way back to the flat near the station.',
    );
    expect(r.raw).toBeGreaterThanOrEqual(0.2);
    expect(r.raw).toBeLessThan(0.3);
    expect(r.band).toBe('mixed');
    expect(r.summary).toBe('Mixed signals; stock phrasing and personal texture stand out.');
  });

  test.each([
    { words: 79, confidence: 'low' },
    { words: 80, confidence: 'medium' },
    { words: 249, confidence: 'medium' },
    { words: 250, confidence: 'good' },
  ])('$words words give $confidence confidence', ({ words, confidence }) => {
    expect(styleCheck('word '.repeat(words)).confidence).toBe(confidence);
  });
});

describe('sentence flags', () => {
  test.each([
    { name: 'list order picks the template phrase', text: 'Seamlessly we delve into it.', level: 'watch', reasons: ['Template phrase: “delve into”'] },
    { name: 'template phrase and a dash are strong', text: 'We delve into it — fast.', level: 'strong', reasons: ['Template phrase: “delve into”', 'Dramatic dash'] },
    { name: 'mail cliches give no template reason', text: 'I hope this email finds you well and all is good.', level: null, reasons: [] },
    // Each İ lowers to two code units, so the text's lowered copy is longer than the text.
    { name: 'letters that lower to two units before the sentence', text: 'İİİİİİİİİİ. We delve into it.', level: 'watch', reasons: ['Template phrase: “delve into”'] },
    { name: 'a date range still gets the dash reason', text: 'It may, it might, 2019—2021.', level: 'watch', reasons: ['Stacked hedges', 'Dramatic dash'] },
  ])('$name', ({ text, level, reasons }) => {
    const flags = styleCheck(text).flags;
    if (level === null) expect(flags).toEqual([]);
    else expect(flags.map((f) => [f.level, f.reasons])).toEqual([[level, reasons]]);
  });

  test('even sentences of twelve words are the same length as their neighbours', () => {
    const s = 'The old bar on the corner serves good beer — and cheap food.';
    const r = styleCheck(`${s} ${s} ${s}`);
    expect(r.flags).toHaveLength(3);
    expect(r.flags[1].reasons).toEqual(['Same length as its neighbours', 'Dramatic dash']);
  });

  test('flag offsets count the text after CR LF is folded to LF', () => {
    const r = styleCheck('A plain line.\r\nWe delve into it.\r\n');
    expect(r.flags).toEqual([{ index: 1, start: 14, end: 31, text: 'We delve into it.', level: 'watch', reasons: ['Template phrase: “delve into”'] }]);
  });
});
