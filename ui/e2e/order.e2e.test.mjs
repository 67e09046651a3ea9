// Which reading each view ends on when a long text, scored on the page's worker, is still being
// scored while a short one, scored on the page's own thread, is started after it and finishes first.
// The model's answer for the long text waits until the short one is shown, so the long one always
// finishes last, however loaded the machine.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeDouble, withServedPage } from './harness.mjs';

const GENERATED = `In today's fast-paced workplace, effective communication plays a crucial role in fostering a culture of collaboration. It is important to note that clear, consistent and thoughtful messages empower teams to thrive. Moreover, seamless communication helps ensure alignment across stakeholders, initiatives and goals.`;
const BIG = `${GENERATED}\n\n`.repeat(Math.ceil(5_000_000 / (GENERATED.length + 2))).slice(0, 5_000_000);
const SHORT = `hey so I'm running late lol, the bus just sat there for ages. grab me a coffee? I'll pay you back tomorrow, promise.`;

// The model's answer decides the band: the long text reads high, anything else low. The long text's
// answer waits for window.__releaseLong().
const modelDouble = `
  window.__responses.ax_trusted = true;
  window.__responses.lm_score = ({ text }) => {
    if (text.length <= 1000000) return { ll: -6, n: 100, tokens: [], bino: null };
    return new Promise((resolve) => {
      window.__releaseLong = () => resolve({ ll: -0.5, n: 100, tokens: [], bino: null });
    });
  };
  // Counts the worker's answers; the view has taken each one by the time a later task sees the count.
  window.__workerAnswers = 0;
  const NativeWorker = window.Worker;
  window.Worker = class extends NativeWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => window.__workerAnswers++);
    }
  };
`;

const frontText = (text, app) => ({ pid: 42, bundle: 'gedit', kind: 'focused', app, window: 'notes.txt', text });

let server;
let browser;
withServedPage((s, b) => {
  server = s;
  browser = b;
});

async function openApp(query = '', extraScript = '') {
  const context = await browser.newContext({ viewport: { width: 880, height: 680 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.addInitScript(bridgeDouble);
  await page.addInitScript(modelDouble);
  if (extraScript) await page.addInitScript(extraScript);
  await page.goto(`${server.origin}/index.html${query}`);
  await page.waitForSelector('.app, .gauge');
  return { page, errors, close: () => context.close() };
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const modelCalls = (page) => page.evaluate(() => window.__calls.filter((c) => c.name === 'lm_score').length);
const longAsked = (page) => page.waitForFunction(() => typeof window.__releaseLong === 'function');
// Lets the model answer for the long text and waits until the worker has scored it: generous, as it
// takes seconds on a quiet machine and many more at a load of 20 or more.
async function finishLong(page) {
  await longAsked(page);
  await page.evaluate(() => window.__releaseLong());
  await page.waitForFunction(() => window.__workerAnswers === 1, null, { timeout: 300_000 });
}

// Puts the text in the paste box the way a paste does (typing 5 MB key by key would take minutes).
async function scorePasted(page, text) {
  await page.evaluate((t) => {
    const box = document.querySelector('textarea');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, t);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  await page.getByRole('button', { name: 'Score text' }).click();
}

// What the main window shows, its tray band calls and what it sent to the gauge, short enough to
// read in a failure.
const mainState = (page) =>
  page.evaluate(() => {
    const shown = document.querySelector('.hl')?.textContent ?? '';
    return {
      source: document.querySelector('.doc-head p')?.textContent,
      text: shown.length > 200 ? `${shown.slice(0, 200)}… (${shown.length})` : shown,
      band: document.querySelector('.band')?.textContent,
      setBand: window.__calls.filter((c) => c.name === 'set_band').map((c) => c.args.band),
      sent: window.__emitted.map((e) => `${e.event} ${e.payload.source} ${e.payload.text.length}`),
    };
  });

// The main window, its tray band and what it sends to the gauge end on the short text.
const shortShown = {
  source: 'Pasted text',
  text: SHORT,
  band: 'Low',
  setBand: ['low'],
  sent: [`manual-score Pasted text ${SHORT.length}`],
};

describe('the newest started text wins', () => {
  test('main window: a 5 MB pasted text, then at once a short one', async () => {
    const { page, errors, close } = await openApp();
    await page.getByRole('button', { name: 'Paste / drop' }).click();
    await scorePasted(page, BIG);
    await scorePasted(page, SHORT);
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'Pasted text');
    await finishLong(page);
    assert.equal(await modelCalls(page), 2);
    assert.deepEqual(await mainState(page), shortShown);
    assert.equal(await page.inputValue('textarea'), SHORT);
    assert.deepEqual(errors, []);
    await close();
  });

  test('main window: a long live text still being scored when a pasted one is scored', async () => {
    const { page, errors, close } = await openApp();
    await emit(page, 'front-text', frontText(BIG, 'Text Editor'));
    await longAsked(page);
    await page.getByRole('button', { name: 'Paste / drop' }).click();
    await scorePasted(page, SHORT);
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'Pasted text');
    await finishLong(page);
    assert.deepEqual(await mainState(page), shortShown);
    assert.deepEqual(errors, []);
    await close();
  });

  test('main window: long then short live texts both shown when they finish in that order', async () => {
    const { page, errors, close } = await openApp();
    await emit(page, 'front-text', frontText(BIG, 'Text Editor'));
    await finishLong(page);
    await page.waitForFunction(() => document.querySelector('.band')?.textContent === 'High');
    await emit(page, 'front-text', frontText(SHORT, 'Slack'));
    await page.waitForFunction(() => document.querySelector('.band')?.textContent === 'Low');
    const bands = await page.evaluate(() => window.__calls.filter((c) => c.name === 'set_band').map((c) => c.args.band));
    assert.deepEqual(bands, ['high', 'low']);
    assert.deepEqual(errors, []);
    await close();
  });

  const manualReading = {
    result: {
      scorer: 'heuristic-v2',
      band: 'low',
      confidence: 'medium',
      wordCount: 22,
      sentenceCount: 3,
      signals: [],
      flags: [],
      looksLikeResume: false,
      summary: 'x',
      raw: 0,
      contentType: { type: 'cover_letter', label: 'Cover letter', hospitality: false },
    },
    source: 'Pasted text',
    text: SHORT,
  };

  // `small` is the gauge's small line: the source, or the short text's own low confidence.
  for (const { name, after, small, source } of [
    {
      name: 'a manual reading arrives',
      after: (page) => emit(page, 'manual-score', manualReading),
      small: 'Pasted text',
      source: 'Pasted text',
    },
    {
      name: 'a short live text follows',
      after: (page) => emit(page, 'front-text', frontText(SHORT, 'Slack')),
      small: 'Low confidence',
      source: 'Slack',
    },
  ]) {
    test(`gauge: a long live text still being scored when ${name}`, async () => {
      const { page, errors, close } = await openApp('?view=gauge');
      await emit(page, 'front-text', frontText(BIG, 'Text Editor'));
      await longAsked(page);
      await after(page);
      await page.waitForFunction(() => document.querySelector('.gauge-band')?.textContent === 'Low');
      await finishLong(page);
      assert.equal(await page.textContent('.gauge-band'), 'Low');
      assert.equal(await page.textContent('.gauge-text .small'), small);
      // The compact widget holds the short text and its reading once nothing is left in flight.
      await page.locator('.wrong-btn.compact').click();
      await page.locator('.wrong-pick.compact .pick-high').click();
      await page.waitForFunction(() => window.__calls.some((c) => c.name === 'feedback_save'));
      const save = await page.evaluate(() => window.__calls.find((c) => c.name === 'feedback_save').args.sample);
      assert.deepEqual([save.text, save.reading, save.source], [SHORT, 'low', source]);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

// A file's outcome comes once the file is read, a text's at once: a file dropped first can come
// after a text dropped next. The file's read is held in each row until the text is shown.
const HELD_FILE = `Minutes of the planning meeting. ${GENERATED}`;

const holdFileReads = `
  const nativeArrayBuffer = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () {
    const read = nativeArrayBuffer.call(this);
    if (this.name !== 'held.txt') return read;
    return new Promise((resolve) => {
      window.__releaseHeld = () => resolve(read);
    });
  };
`;

// Drops files and text on the page the way another program or page would.
async function dropOnPage(page, { file, text }) {
  await page.evaluate(
    ({ file, text }) => {
      const dt = new DataTransfer();
      if (file) dt.items.add(new File([file.content], file.name));
      if (text !== undefined) dt.setData('text/plain', text);
      const target = document.querySelector('.app');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      }
    },
    { file, text },
  );
}

const scoredTexts = (page) => page.evaluate(() => window.__calls.filter((c) => c.name === 'lm_score').map((c) => c.args.text));
const sourceIs = (page, source) =>
  page.waitForFunction((s) => document.querySelector('.doc-head p')?.textContent === s, source);

describe('the newest drop wins', () => {
  for (const { name, dropFile, dropText, readFile, dropLater } of [
    {
      name: 'drops from another program, read by the core',
      dropFile: async () => {},
      dropText: (page) => emit(page, 'dropped-text', { kind: 'text', text: SHORT, label: 'Dropped text', drop: 2 }),
      readFile: (page) => emit(page, 'dropped-text', { kind: 'text', text: HELD_FILE, label: 'held.txt', drop: 1 }),
      dropLater: (page) => emit(page, 'dropped-text', { kind: 'text', text: GENERATED, label: 'later.txt', drop: 3 }),
    },
    {
      name: 'drops read by the page',
      dropFile: async (page) => {
        await dropOnPage(page, { file: { name: 'held.txt', content: HELD_FILE } });
        await page.waitForFunction(() => typeof window.__releaseHeld === 'function');
      },
      dropText: (page) => dropOnPage(page, { text: SHORT }),
      readFile: (page) => page.evaluate(() => window.__releaseHeld()),
      dropLater: (page) => dropOnPage(page, { file: { name: 'later.txt', content: GENERATED } }),
    },
  ]) {
    test(`${name}: a file still being read when a text is dropped is never shown`, async () => {
      const { page, errors, close } = await openApp('', holdFileReads);
      await dropFile(page);
      await dropText(page);
      await sourceIs(page, 'Dropped text');
      await readFile(page);
      // A drop after it is taken: the held file's outcome, which came before, was not.
      await dropLater(page);
      await sourceIs(page, 'later.txt');
      assert.deepEqual(await scoredTexts(page), [SHORT, GENERATED]);
      const sent = await page.evaluate(() => window.__emitted.map((e) => e.payload.source));
      assert.deepEqual(sent, ['Dropped text', 'later.txt']);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});
