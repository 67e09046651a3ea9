// The main window and gauge views inside the application, with the bridge test double.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { bridgeDouble, withServedPage } from './harness.mjs';

const shots = fileURLToPath(new URL('../screenshots/', import.meta.url));

const GENERATED = `In today's fast-paced workplace, effective communication plays a crucial role in fostering a culture of collaboration. It is important to note that clear, consistent and thoughtful messages empower teams to thrive. Moreover, seamless communication helps ensure alignment across stakeholders, initiatives and goals.`;
const LONG_GENERATED = `${GENERATED}

Furthermore, leaders who harness the power of transparent dialogue unlock the full potential of their teams. Whether you're a manager or a new hire, embracing a holistic approach can elevate your impact. Additionally, a wide range of tools can streamline your workflow, enhance productivity and deliver valuable insights. Ultimately, communication is about building meaningful relationships.`;
const CASUAL = `hey so I'm running late lol, the bus just sat there for ages. grab me a coffee? I'll pay you back tomorrow, promise. also did you see the game last night, what a mess haha`;

const frontText = (text, extra = {}) => ({
  pid: 42,
  bundle: 'gedit',
  kind: 'focused',
  app: 'Text Editor',
  window: 'notes.txt',
  text,
  ...extra,
});

// Records the gauge's drag-region calls next to the harness's double.
const dragDouble = `
  window.__drags = [];
  window.__BRIVEL__.startDragging = () => window.__drags.push('drag');
  window.__BRIVEL__.toggleMaximize = () => window.__drags.push('maximize');
  window.__responses.ax_trusted = true;
`;

let server;
let browser;
before(() => mkdir(shots, { recursive: true }));
withServedPage((s, b) => {
  server = s;
  browser = b;
});

async function openApp(query = '', { width = 880, height = 680, scheme = 'light' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: scheme });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.addInitScript(bridgeDouble);
  await page.addInitScript(dragDouble);
  await page.goto(`${server.origin}/index.html${query}`);
  await page.waitForSelector('.app, .gauge');
  return { page, errors, close: () => context.close() };
}

// Commands of this view, without the model status hook's own.
const viewCalls = (page) => page.evaluate(() => window.__calls.map((c) => c.name).filter((n) => n !== 'lm_status'));
const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n), name);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);

// Drops files and text on an element the way a file manager or another page would.
async function drop(page, selector, { files = [], text, types = {} } = {}) {
  await page.evaluate(
    ({ selector, files, text, types }) => {
      const dt = new DataTransfer();
      for (const f of files) {
        const body = f.repeat ? new Uint8Array(f.repeat).fill(0x61) : f.bytes ? new Uint8Array(f.bytes) : f.content;
        dt.items.add(new File([body], f.name, { type: f.type ?? '' }));
      }
      if (text !== undefined) dt.setData('text/plain', text);
      for (const [t, v] of Object.entries(types)) dt.setData(t, v);
      const target = document.querySelector(selector);
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      }
    },
    { selector, files, text, types },
  );
}

describe('main window in the application', () => {
  test('a live text is scored, shown and sets the tray band', async () => {
    const { page, errors, close } = await openApp();
    assert.equal(await page.textContent('.band'), 'Waiting for text');
    assert.equal(await page.textContent('.side .muted'), 'Switch to a window with some text.');
    assert.equal(await page.textContent('.doc-head'), 'No source yet');
    await emit(page, 'front-text', frontText(GENERATED));
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'set_band'));
    const band = (await calls(page, 'set_band'))[0].args.band;
    assert.ok(['low', 'mixed', 'high'].includes(band));
    assert.equal(await page.textContent('.band'), { low: 'Low', mixed: 'Mixed', high: 'High' }[band]);
    assert.equal(await page.getAttribute('.side .meter', 'aria-label'), `AI likelihood: ${await page.textContent('.band')}`);
    assert.equal(await page.textContent('.hl'), GENERATED);
    assert.deepEqual((await calls(page, 'lm_score')).map((c) => c.args), [{ text: GENERATED }]);
    // Live readings are not forwarded and the reader is left on.
    assert.deepEqual(await page.evaluate(() => window.__emitted), []);
    assert.deepEqual(await calls(page, 'set_live'), []);
    await page.screenshot({ path: `${shots}main-live-light.png` });
    // A sample saved from this reading carries the live text's application as its source.
    await page.locator('.side .wrong-btn').click();
    await page.locator('.side .wrong-pick .pick:not([disabled])').first().click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'feedback_save'));
    const [save] = await calls(page, 'feedback_save');
    assert.equal(save.args.sample.source, 'Text Editor');
    assert.equal(save.args.sample.text, GENERATED);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a pasted text turns live off, is shown, sets the band and goes to the gauge', async () => {
    const { page, errors, close } = await openApp();
    await page.getByRole('button', { name: 'Paste / drop' }).click();
    // Only the segment: nothing is sent, later live texts are stored unscored.
    assert.deepEqual(await viewCalls(page), ['ax_trusted']);
    await emit(page, 'front-text', frontText(CASUAL));
    const scoreButton = page.getByRole('button', { name: 'Score text' });
    assert.equal(await scoreButton.isDisabled(), true);
    await page.fill('textarea', '   \n  ');
    assert.equal(await scoreButton.isDisabled(), true);
    await page.fill('textarea', GENERATED);
    await scoreButton.click();
    await page.waitForFunction(() => window.__emitted.length === 1);
    assert.deepEqual(await viewCalls(page), ['ax_trusted', 'set_live', 'lm_score', 'set_band']);
    assert.deepEqual((await calls(page, 'set_live'))[0].args, { on: false });
    const [sent] = await page.evaluate(() => window.__emitted);
    assert.equal(sent.label, 'gauge');
    assert.equal(sent.event, 'manual-score');
    assert.deepEqual(Object.keys(sent.payload), ['result', 'source', 'text']);
    assert.equal(sent.payload.source, 'Pasted text');
    assert.equal(sent.payload.text, GENERATED);
    assert.equal(sent.payload.result.band, (await calls(page, 'set_band'))[0].args.band);
    assert.equal(await page.textContent('.doc-head p'), 'Pasted text');
    assert.equal(await page.textContent('.hl'), GENERATED);
    assert.equal(await page.inputValue('textarea'), GENERATED, 'scoring leaves the box as it was');
    await page.screenshot({ path: `${shots}main-manual-light.png` });

    // Back to live: the reader goes on and the payload stored while manual is scored at once.
    await page.getByRole('button', { name: 'Back to live' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'set_band').length === 2);
    assert.deepEqual((await calls(page, 'set_live'))[1].args, { on: true });
    assert.equal(await page.textContent('.hl'), CASUAL);
    assert.equal(await page.locator('textarea').count(), 0);
    // "Live window" while already live sends set_live again and scores nothing.
    await page.getByRole('button', { name: 'Live window' }).click();
    await page.waitForTimeout(100);
    assert.equal((await calls(page, 'set_live')).length, 3);
    assert.equal((await calls(page, 'lm_score')).length, 2);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a failing model and failing commands still give a reading and no message', async () => {
    const { page, errors, close } = await openApp();
    await page.evaluate(() => {
      for (const name of ['lm_score', 'set_band', 'set_live']) {
        window.__responses[name] = () => {
          throw new Error('the core failed');
        };
      }
    });
    await emit(page, 'front-text', frontText(GENERATED));
    await page.waitForSelector('.band:not(.band-none)');
    assert.equal(await page.textContent('.hl'), GENERATED);
    assert.deepEqual(errors, []);
    await close();
  });

  test('dropped files and text are read, bad drops end cleanly', async () => {
    const { page, errors, close } = await openApp();
    const url = page.url();
    const headText = () => page.textContent('.doc-head p');

    await drop(page, '.doc-text', { files: [{ name: 'letter.TXT', content: GENERATED }] });
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'letter.TXT');
    assert.equal(await page.textContent('.hl'), GENERATED);
    assert.deepEqual((await calls(page, 'set_live'))[0].args, { on: false });
    assert.equal(await page.evaluate(() => window.__emitted[0].payload.source), 'letter.TXT');
    assert.equal(await page.locator('.seg .on').textContent(), 'Paste / drop');

    // Of several files only the first counts; a text/* type counts whatever the name.
    await drop(page, '.side', {
      files: [
        { name: 'first.log', type: 'text/plain', content: CASUAL },
        { name: 'second.txt', content: GENERATED },
      ],
    });
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'first.log');

    // Plain text dragged from elsewhere, also onto the text box.
    await drop(page, 'textarea', { text: GENERATED });
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'Dropped text');
    const scored = (await calls(page, 'lm_score')).length;

    // Drops that change nothing: an empty file, white space, a pdf without text, a link only.
    await drop(page, '.app', { files: [{ name: 'empty.txt', content: '' }] });
    await drop(page, '.app', { text: '  \n\t ' });
    await drop(page, '.app', { files: [{ name: 'scan.pdf', type: 'application/pdf', content: '%PDF-1.4' }] });
    await drop(page, '.app', { types: { 'text/uri-list': 'https://example.com/' } });
    await page.waitForTimeout(150);
    assert.equal(await headText(), 'Dropped text');
    assert.equal((await calls(page, 'lm_score')).length, scored);
    assert.equal(await page.locator('[role=status]').count(), 0);

    // Files the web view would call binary or large are scored all the same: one holding NUL bytes,
    // one over 256 KB, and a UTF-16 file read by its byte-order mark.
    await drop(page, '.app', { files: [{ name: 'photo.txt', bytes: [0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 13] }] });
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'photo.txt');
    const wide = [0xff, 0xfe, ...[...CASUAL].flatMap((c) => [c.charCodeAt(0), 0])];
    await drop(page, '.app', { files: [{ name: 'wide.txt', bytes: wide }] });
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'wide.txt');
    assert.equal(await page.textContent('.hl'), CASUAL);
    await drop(page, '.app', { files: [{ name: 'long.txt', repeat: 300 * 1024 }] });
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'long.txt', null, {
      timeout: 60000,
    });
    assert.equal((await calls(page, 'lm_score')).length, scored + 3);
    assert.equal(await page.locator('[role=status]').count(), 0);

    // Drops from other programs come read by the core: scored like a drop here, and a file the core
    // could not read is named in a short note, with nothing scored.
    await emit(page, 'dropped-text', { kind: 'unreadable', label: 'gone.txt', drop: 1 });
    await page.waitForSelector('[role=status]');
    assert.equal(await page.textContent('[role=status]'), '“gone.txt” could not be read.');
    assert.equal((await calls(page, 'lm_score')).length, scored + 3);
    await emit(page, 'dropped-text', { kind: 'text', text: GENERATED, label: 'notes.md', drop: 2 });
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'notes.md');
    assert.equal(await page.evaluate(() => window.__emitted.at(-1).payload.source), 'notes.md');
    assert.deepEqual((await calls(page, 'set_live')).at(-1).args, { on: false });
    assert.equal(await page.locator('[role=status]').count(), 0, 'a new reading clears the message');

    // The page stays put and keeps working.
    assert.equal(page.url(), url);
    await page.fill('textarea', CASUAL);
    await page.getByRole('button', { name: 'Score text' }).click();
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'Pasted text');
    assert.deepEqual(errors, []);
    await close();
  });

  test('marks and flag rows share the pointer highlight, and the popup toggles', async () => {
    const { page, errors, close } = await openApp();
    await emit(page, 'front-text', frontText(GENERATED));
    await page.waitForSelector('.flags li');
    const rows = await page.locator('.flags li').count();
    const marks = await page.locator('.hl mark').count();
    assert.ok(rows >= 2, `expected several flags, got ${rows}`);
    assert.ok(marks >= 1 && marks <= rows);
    assert.match(await page.textContent('.doc-head'), new RegExp(`${rows} flagged sentences$`));

    const mark = page.locator('.hl mark').first();
    const index = await mark.getAttribute('data-flag');
    const row = page.locator(`.flags li[data-flag="${index}"]`);
    // Every mark quotes the same stretch as its row.
    const quoted = (await row.locator('.flag-text').textContent()).slice(1, -1);
    assert.ok((await mark.textContent()).startsWith(quoted.replace(/…$/, '')));
    assert.equal(await mark.getAttribute('title'), (await row.locator('.muted.small').textContent()).split(' · ').join('\n'));

    await mark.hover();
    assert.match(await row.getAttribute('class'), /\bon\b/);
    await page.mouse.move(5, 400);
    assert.equal(await row.getAttribute('class'), null);
    await row.hover();
    assert.match(await mark.getAttribute('class'), /\bon\b/);
    await page.mouse.move(5, 400);
    assert.match(await mark.getAttribute('class'), /\bon\b/, 'the highlight stays after leaving the row');

    const why = row.getByRole('button', { name: 'How reliable is this?' });
    await why.click();
    assert.equal(await page.getByRole('dialog', { name: 'How reliable is this?' }).count(), 1);
    await page.screenshot({ path: `${shots}main-flags-popup-light.png` });
    await why.click();
    assert.equal(await page.getByRole('dialog', { name: 'How reliable is this?' }).count(), 0);
    await why.click();
    await page.getByRole('button', { name: 'Got it' }).click();
    assert.equal(await page.getByRole('dialog', { name: 'How reliable is this?' }).count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  test('the permission banner shows only for a false answer in live mode', async () => {
    const { page, errors, close } = await openApp();
    assert.equal(await page.locator('.banner').count(), 0);
    await emit(page, 'ax-status', false);
    await page.waitForSelector('.banner');
    await page.getByRole('button', { name: 'Open Settings' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'open_ax_settings'));
    await page.getByRole('button', { name: 'Paste / drop' }).click();
    assert.equal(await page.locator('.banner').count(), 0);
    await page.getByRole('button', { name: 'Live window' }).click();
    assert.equal(await page.locator('.banner').count(), 1);
    await emit(page, 'ax-status', true);
    assert.equal(await page.locator('.banner').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  test('top bar buttons, dialogs and the popup work from the keyboard', async () => {
    const { page, errors, close } = await openApp();
    await emit(page, 'front-text', frontText(GENERATED));
    await page.waitForSelector('.flags li');

    // Tab order reaches every top-bar button.
    const reached = [];
    for (let i = 0; i < 10; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement?.textContent ?? ''));
    }
    for (const name of ['On-device', 'Live window', 'Paste / drop', 'Gauge', 'Samples', 'Chrome', 'About']) {
      assert.ok(reached.includes(name), `${name} not reached: ${reached.join(' | ')}`);
    }

    await page.getByRole('button', { name: 'Gauge' }).press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'toggle_gauge'));

    await page.getByRole('button', { name: 'About' }).press('Enter');
    const about = page.getByRole('dialog', { name: 'About Brivel' });
    assert.equal(await about.count(), 1);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Close');
    assert.match(await about.textContent(), /Version 0\.6\.0/);
    await page.screenshot({ path: `${shots}about-light.png` });
    await about.getByRole('button', { name: 'ardonix.example.com' }).click();
    assert.deepEqual(await page.evaluate(() => window.__opened), ['https://ardonix.example.com/']);
    assert.equal(await about.count(), 1, 'the About box stays open after the link');
    await about.getByRole('button', { name: 'Close' }).press('Enter');
    assert.equal(await about.count(), 0);
    await page.getByRole('button', { name: 'About' }).press('Enter');
    await page.keyboard.press('Escape');
    assert.equal(await about.count(), 0);

    // A click inside the box keeps it, a click on the backdrop closes it.
    await page.getByRole('button', { name: 'About' }).click();
    await about.locator('h2').click();
    assert.equal(await about.count(), 1);
    await page.mouse.click(10, 660);
    assert.equal(await about.count(), 0);

    // Popup and About together: one Escape closes both.
    await page.locator('.flags .why-link').first().press('Enter');
    await page.getByRole('button', { name: 'About' }).click();
    assert.equal(await page.getByRole('dialog').count(), 2);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);

    // Every other dialog opens from its button and closes from the keyboard.
    for (const button of ['Samples', 'On-device', 'Chrome']) {
      await page.getByRole('button', { name: button, exact: true }).press('Enter');
      const dialog = page.getByRole('dialog');
      assert.equal(await dialog.count(), 1, button);
      await dialog.getByRole('button', { name: 'Close', exact: true }).press('Enter');
      assert.equal(await dialog.count(), 0, `${button} closes`);
    }
    for (const button of ['On-device', 'Samples']) {
      await page.getByRole('button', { name: button, exact: true }).press('Enter');
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog').count(), 0, `${button} closes on Escape`);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test('open-samples opens the samples dialog over the About box, once; one Escape closes both', async () => {
    const { page, errors, close } = await openApp();
    await page.evaluate(() => {
      window.__responses.feedback_list = () => {
        window.__lists = (window.__lists ?? 0) + 1;
        return [];
      };
    });
    await page.getByRole('button', { name: 'About' }).click();
    await emit(page, 'open-samples', null);
    await page.getByRole('dialog', { name: 'Saved samples' }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 2);
    await page.waitForFunction(() => window.__lists === 1);
    await emit(page, 'open-samples', null);
    await page.waitForTimeout(100);
    assert.equal(await page.getByRole('dialog').count(), 2);
    assert.equal(await page.evaluate(() => window.__lists), 1, 'the open list is not reloaded');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('gauge view in the application', () => {
  test('scores live texts itself, shows manual readings without scoring, never sets the band', async () => {
    const { page, errors, close } = await openApp('?view=gauge', { width: 260, height: 150 });
    assert.equal(await page.textContent('.gauge-band'), 'Waiting');
    assert.equal(await page.textContent('.gauge-text .small'), 'No text yet');
    assert.equal(await page.getAttribute('.meter g', 'style'), 'transform: rotate(-90deg); transform-origin: 100px 110px;');
    assert.equal(await page.evaluate(() => document.body.classList.contains('gauge-body')), true);

    await emit(page, 'front-text', frontText(LONG_GENERATED));
    await page.waitForSelector('.gauge-band:not(.band-none)');
    assert.equal(await page.textContent('.gauge-text .small'), 'Text Editor');
    assert.equal((await calls(page, 'lm_score')).length, 1);
    await page.screenshot({ path: `${shots}gauge-light.png` });

    await emit(page, 'front-text', frontText(LONG_GENERATED, { kind: 'selection', app: 'Firefox' }));
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'lm_score').length === 2);
    await page.waitForFunction(() => document.querySelector('.gauge-text .small')?.textContent === 'Selection');

    const manual = {
      result: {
        scorer: 'heuristic-v2',
        band: 'mixed',
        confidence: 'medium',
        wordCount: 30,
        sentenceCount: 3,
        signals: [],
        flags: [],
        looksLikeResume: false,
        summary: 'x',
        raw: 0.5,
        contentType: { type: 'cover_letter', label: 'Cover letter', hospitality: false },
      },
      source: 'report.txt',
      text: 'Some dropped text.',
    };
    await emit(page, 'manual-score', manual);
    await page.waitForFunction(() => document.querySelector('.gauge-band')?.textContent === 'Mixed');
    assert.equal(await page.textContent('.gauge-text .small'), 'report.txt');
    assert.equal(await page.textContent('.ctype-mini'), 'Cover letter');
    assert.equal(await page.getAttribute('.meter g', 'style'), 'transform: rotate(0deg); transform-origin: 100px 110px;');
    await emit(page, 'manual-score', { ...manual, result: { ...manual.result, confidence: 'low' }, source: 'Pasted text' });
    await page.waitForFunction(() => document.querySelector('.gauge-text .small')?.textContent === 'Low confidence');
    assert.equal(await page.getAttribute('.meter g', 'class'), 'needle faint');
    await page.waitForTimeout(100);
    assert.equal((await calls(page, 'lm_score')).length, 2, 'a manual reading is not scored again');
    assert.deepEqual(await calls(page, 'set_band'), []);
    assert.deepEqual(await page.evaluate(() => window.__emitted), []);
    assert.deepEqual(errors, []);
    await close();
  });

  test('the compact feedback widget waits while a live text is being scored', async () => {
    const { page, errors, close } = await openApp('?view=gauge', { width: 260, height: 150 });
    await emit(page, 'front-text', frontText(LONG_GENERATED));
    await page.locator('.wrong-btn.compact').waitFor();
    // The next scoring is held until the test lets the model answer.
    await page.evaluate(() => {
      window.__responses.lm_score = () => new Promise((resolve) => (window.__release = () => resolve(null)));
    });
    await emit(page, 'front-text', frontText(CASUAL, { app: 'Slack' }));
    await page.waitForFunction(() => typeof window.__release === 'function');
    assert.equal(await page.locator('.wrong-btn').count(), 0, 'no widget pairs the new text with the old reading');
    assert.equal(await page.textContent('.gauge-text .small'), 'Slack');
    await page.evaluate(() => window.__release());
    await page.locator('.wrong-btn.compact').waitFor();
    await page.locator('.wrong-btn.compact').click();
    await page.locator('.wrong-pick.compact .pick-high').click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'feedback_save'));
    const [save] = await calls(page, 'feedback_save');
    assert.equal(save.args.sample.text, CASUAL);
    assert.equal(save.args.sample.source, 'Slack');
    assert.deepEqual(errors, []);
    await close();
  });

  test('a press on the background moves the window, a press on the meter or texts does not', async () => {
    const { page, errors, close } = await openApp('?view=gauge', { width: 260, height: 150 });
    const drags = () => page.evaluate(() => window.__drags);
    const box = await page.locator('.gauge').boundingBox();
    await page.mouse.click(box.x + 3, box.y + box.height - 3);
    await page.waitForFunction(() => window.__drags.length === 1);
    await page.locator('.meter').click();
    await page.locator('.gauge-band').click();
    await page.waitForTimeout(100);
    assert.deepEqual(await drags(), ['drag']);
    await page.locator('.gauge').dblclick({ position: { x: 3, y: box.height - 3 } });
    await page.waitForFunction(() => window.__drags.includes('maximize'));
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('dark scheme', () => {
  test('panels, lines and text take the dark values; band colours stay', async () => {
    const { page, errors, close } = await openApp('', { scheme: 'dark' });
    await emit(page, 'front-text', frontText(GENERATED));
    await page.waitForSelector('.flags li');
    const look = await page.evaluate(() => {
      const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
      return {
        body: css('body', 'backgroundColor'),
        side: css('.side', 'backgroundColor'),
        ink: css('body', 'color'),
        topbar: css('.topbar', 'backgroundColor'),
      };
    });
    assert.deepEqual(look, {
      body: 'rgb(11, 23, 48)',
      side: 'rgb(16, 32, 63)',
      ink: 'rgb(232, 237, 247)',
      topbar: 'rgb(18, 50, 108)',
    });
    await page.screenshot({ path: `${shots}main-live-dark.png` });
    await page.locator('.flags .why-link').first().click();
    await page.screenshot({ path: `${shots}main-flags-popup-dark.png` });
    await page.getByRole('button', { name: 'Paste / drop' }).click();
    await page.screenshot({ path: `${shots}main-manual-dark.png` });
    await page.getByRole('button', { name: 'About' }).click();
    await page.screenshot({ path: `${shots}about-dark.png` });
    assert.deepEqual(errors, []);
    await close();
    const gauge = await openApp('?view=gauge', { width: 260, height: 150, scheme: 'dark' });
    await emit(gauge.page, 'front-text', frontText(GENERATED));
    await gauge.page.waitForSelector('.gauge-band:not(.band-none)');
    await gauge.page.screenshot({ path: `${shots}gauge-dark.png` });
    await gauge.close();
  });
});
