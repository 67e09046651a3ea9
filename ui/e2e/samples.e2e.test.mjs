// "This was wrong", the store wrapper and the saved-samples dialog, inside the application (with a
// feedback store kept by the bridge double) and in the browser demonstration (samples in memory).
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeDouble, withServedPage } from './harness.mjs';

const GENERATED = `In today's fast-paced workplace, effective communication plays a crucial role in fostering a culture of collaboration. It is important to note that clear, consistent and thoughtful messages empower teams to thrive. Moreover, seamless communication helps ensure alignment across stakeholders, initiatives and goals.`;
const LABELS = { low: 'Low', mixed: 'Mixed', high: 'High' };

// The feedback commands answered from a list in the page, the way the core answers them.
const feedbackDouble = `
  window.__samples = [];
  window.__responses.ax_trusted = true;
  window.__responses.feedback_save = ({ sample }) => {
    const ts = 1764400000000 + window.__samples.length * 60000;
    const id = ts + '-0a0b0c0d';
    window.__samples.push({ id, ts, ...sample });
    return id;
  };
  window.__responses.feedback_list = () => [...window.__samples].reverse().map((s) => ({
    id: s.id, ts: s.ts, source: s.source, reading: s.reading, correction: s.correction,
    preview: s.text.split(/\\s+/).join(' ').trim().slice(0, 80),
  }));
  window.__responses.feedback_get = ({ id }) => window.__samples.find((s) => s.id === id) ?? null;
  window.__responses.feedback_delete = ({ id }) => {
    const before = window.__samples.length;
    window.__samples = window.__samples.filter((s) => s.id !== id);
    return window.__samples.length !== before;
  };
  window.__responses.feedback_delete_all = () => { window.__samples = []; return null; };
`;

let server;
let browser;
withServedPage((s, b) => {
  server = s;
  browser = b;
});

async function open(query, { inApp = false, width = 880, height = 680 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  if (inApp) {
    await page.addInitScript(bridgeDouble);
    await page.addInitScript(feedbackDouble);
  }
  await page.goto(`${server.origin}/index.html${query}`);
  await page.waitForSelector('.app, .gauge');
  return { page, errors, close: () => context.close() };
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n), name);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const otherBand = (band) => (band === 'low' ? 'high' : 'low');

describe('inside the application', () => {
  test('mark a reading wrong, see it in the dialog, view it, delete it', async () => {
    const { page, errors, close } = await open('', { inApp: true });
    await emit(page, 'front-text', { pid: 7, bundle: 'gedit', kind: 'focused', app: 'Text Editor', window: 'notes', text: GENERATED });
    await page.getByRole('button', { name: 'This was wrong' }).click();

    const picker = page.locator('.wrong-pick');
    assert.equal(await picker.locator('.small').textContent(), 'Should have been:');
    assert.deepEqual(await picker.locator('.pick').allTextContents(), ['Low', 'Mixed', 'High']);
    const band = (await calls(page, 'set_band'))[0].args.band;
    for (const b of ['low', 'mixed', 'high']) {
      assert.equal(await picker.locator(`.pick-${b}`).isDisabled(), b === band, `${b} button`);
    }
    // The cancel button closes the picker without saving.
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'This was wrong' }).click();

    const correction = otherBand(band);
    await page.getByRole('button', { name: LABELS[correction], exact: true }).click();
    await page.getByText('Saved, thanks').waitFor();
    assert.equal(await page.locator('.wrong-pick').count(), 0);

    const [save] = await calls(page, 'feedback_save');
    assert.deepEqual(Object.keys(save.args.sample), ['source', 'reading', 'correction', 'text', 'scorer', 'flags']);
    assert.equal(save.args.sample.source, 'Text Editor');
    assert.equal(save.args.sample.reading, band);
    assert.equal(save.args.sample.correction, correction);
    assert.equal(save.args.sample.text, GENERATED);
    for (const flag of save.args.sample.flags) assert.deepEqual(Object.keys(flag), ['index', 'start', 'end', 'level', 'reasons']);

    // The note gives way to the button again.
    await page.getByRole('button', { name: 'This was wrong' }).waitFor({ timeout: 60_000 });

    await page.getByRole('button', { name: 'Samples', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Saved samples' });
    await dialog.locator('.samples-table tbody tr').waitFor();
    assert.equal(await dialog.locator('.count').textContent(), '1');
    const cells = await dialog.locator('tbody tr td').allTextContents();
    assert.equal(cells[1], 'Text Editor');
    assert.equal(cells[2], `${LABELS[band]} → ${LABELS[correction]}`);
    assert.equal(cells[3], GENERATED.slice(0, 80));
    assert.equal(await dialog.getByRole('button', { name: 'Show in Finder' }).isDisabled(), false);
    await dialog.getByRole('button', { name: 'Show in Finder' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'feedback_reveal'));

    // View it; Escape leaves the detail first, then closes the dialog.
    await dialog.locator('.preview-btn').click();
    await dialog.locator('.sample-text').waitFor();
    assert.equal(await dialog.locator('.sample-text').textContent(), GENERATED);
    assert.match(await dialog.locator('.sample-meta').textContent(), /· Text Editor/);
    assert.equal(await dialog.locator(`.sample-meta .rc.band-${correction}`).textContent(), LABELS[correction]);
    await page.keyboard.press('Escape');
    await dialog.locator('.samples-table').waitFor();
    await dialog.locator('.preview-btn').click();

    // Delete it from the detail view: back to the reloaded, empty list.
    const id = await page.evaluate(() => window.__samples[0].id);
    assert.deepEqual((await calls(page, 'feedback_get')).map((c) => c.args), [{ id }, { id }]);
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    await dialog.getByText('No saved samples yet. Use “This was wrong” on a reading to save one.').waitFor();
    assert.deepEqual((await calls(page, 'feedback_delete')).map((c) => c.args), [{ id }]);
    assert.equal(await dialog.locator('.count').textContent(), '0');
    assert.equal(await dialog.getByRole('button', { name: 'Delete all' }).isDisabled(), true);

    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  test('open-samples opens the dialog; row delete and delete all with confirmation', async () => {
    const { page, errors, close } = await open('', { inApp: true });
    await page.evaluate(() => {
      const base = { reading: 'high', correction: 'low', flags: [], scorer: 's' };
      window.__samples = [
        { ...base, id: '1-a', ts: 1764400000000, source: '', text: 'first\n\nsample' },
        { ...base, id: '2-b', ts: 1764400060000, source: 'Mail', text: 'second', reading: 'medium' },
      ];
    });
    await emit(page, 'open-samples', null);
    const dialog = page.getByRole('dialog', { name: 'Saved samples' });
    await dialog.locator('tbody tr').nth(1).waitFor();
    assert.deepEqual(await dialog.locator('tbody tr td:nth-child(2)').allTextContents(), ['Mail', 'Unknown app']);
    // A band the file holds that is not one of the three shows as it is, uncoloured.
    assert.equal(await dialog.locator('tbody tr').first().locator('td:nth-child(3)').textContent(), 'medium → Low');
    assert.equal(await dialog.getByRole('button', { name: 'Delete sample' }).first().getAttribute('title'), 'Delete');

    await dialog.getByRole('button', { name: 'Delete sample' }).first().click();
    await page.waitForFunction(() => document.querySelectorAll('.samples-table tbody tr').length === 1);
    assert.deepEqual((await calls(page, 'feedback_delete')).map((c) => c.args), [{ id: '2-b' }]);

    // A sample saved while the dialog is open shows only at the next reload.
    await page.evaluate(() => window.__samples.push({ id: '3-c', ts: 3, source: 'x', reading: 'low', correction: 'high', text: 't', flags: null, scorer: '' }));
    assert.equal(await dialog.locator('tbody tr').count(), 1);
    await dialog.getByRole('button', { name: 'Delete sample' }).click();
    await page.waitForFunction(() => document.querySelector('.samples-table .del-x') && document.querySelectorAll('.samples-table tbody tr').length === 1 && document.querySelector('.samples-table tbody td:nth-child(2)').textContent === 'x');
    await dialog.getByRole('button', { name: 'Delete all' }).click();
    assert.equal(await dialog.locator('.confirm').textContent(), 'Delete all 1?Delete allCancel');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await dialog.locator('.confirm').count(), 0);
    await dialog.getByRole('button', { name: 'Delete all' }).click();
    await dialog.locator('.confirm').getByRole('button', { name: 'Delete all' }).click();
    await dialog.locator('p.muted', { hasText: 'No saved samples yet.' }).waitFor();
    assert.equal((await calls(page, 'feedback_delete_all')).length, 1);

    // A click inside the box keeps the dialog; one on the backdrop closes it.
    await dialog.locator('.samples-head h2').click();
    assert.equal(await page.getByRole('dialog').count(), 1);
    await page.mouse.click(5, 5);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a failed save keeps the picker open with no message', async () => {
    const { page, errors, close } = await open('', { inApp: true });
    await page.evaluate(() => {
      window.__responses.feedback_save = () => {
        throw new Error('No space left on device (os error 28)');
      };
    });
    await emit(page, 'front-text', { pid: 7, bundle: 'gedit', kind: 'focused', app: 'Text Editor', window: 'notes', text: GENERATED });
    await page.getByRole('button', { name: 'This was wrong' }).click();
    const band = (await calls(page, 'set_band'))[0].args.band;
    await page.getByRole('button', { name: LABELS[otherBand(band)], exact: true }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'feedback_save'));
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.wrong-pick').count(), 1);
    assert.equal(await page.locator('.wrong-saved').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  test('the gauge widget is compact and saves with the gauge source', async () => {
    const { page, errors, close } = await open('?view=gauge', { inApp: true, width: 260, height: 150 });
    await emit(page, 'manual-score', {
      result: { scorer: 'style-v2', band: 'high', confidence: 'good', wordCount: 40, sentenceCount: 3, signals: [], flags: [], looksLikeResume: false, summary: '', raw: 0.8 },
      source: 'Pasted text',
      text: GENERATED,
    });
    const wrong = page.getByRole('button', { name: 'This was wrong' });
    assert.equal(await wrong.getAttribute('class'), 'wrong-btn compact');
    await wrong.click();
    assert.equal(await page.locator('.wrong-pick').getAttribute('class'), 'wrong-pick compact');
    assert.equal(await page.locator('.wrong-pick .small').isVisible(), false, 'the label is hidden in the gauge');
    await page.getByRole('button', { name: 'Mixed', exact: true }).click();
    await page.locator('.wrong-saved.compact').waitFor();
    const [save] = await calls(page, 'feedback_save');
    assert.deepEqual(save.args.sample, { source: 'Pasted text', reading: 'high', correction: 'mixed', text: GENERATED, scorer: 'style-v2', flags: [] });
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('in the browser demonstration', () => {
  test('samples stay in memory: save, list newest first, view, delete', async () => {
    const { page, errors, close } = await open('?demo=ai');
    await page.getByRole('button', { name: 'This was wrong' }).click();
    const disabled = await page.locator('.pick:disabled').textContent();
    const pick = disabled === 'Low' ? 'High' : 'Low';
    await page.getByRole('button', { name: pick, exact: true }).click();
    await page.getByText('Saved, thanks').waitFor();

    await page.getByRole('button', { name: 'Samples', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Saved samples' });
    await dialog.locator('tbody tr').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Show in Finder' }).isDisabled(), true);
    assert.equal(await dialog.locator('tbody tr td:nth-child(2)').textContent(), 'Sample (fake)');
    const preview = await dialog.locator('.preview-btn').textContent();
    assert.equal(preview.length, 81);
    assert.ok(preview.endsWith('…'));
    await dialog.locator('.preview-btn').click();
    assert.match(await dialog.locator('.sample-text').textContent(), /^In today's fast-paced workplace/);
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    await dialog.getByText('No saved samples yet.', { exact: false }).waitFor();
    assert.deepEqual(errors, []);
    await close();
  });

  test('the samples switch seeds three samples, newest first', async () => {
    const { page, errors, close } = await open('?demo=ai&samples');
    const dialog = page.getByRole('dialog', { name: 'Saved samples' });
    await dialog.locator('tbody tr').nth(2).waitFor();
    assert.equal(await dialog.locator('.count').textContent(), '3');
    assert.deepEqual(await dialog.locator('tbody tr td:nth-child(2)').allTextContents(), ['Preview', 'Gmail', 'Mail']);
    assert.deepEqual(await dialog.locator('tbody tr td:nth-child(3)').allTextContents(), ['High → Mixed', 'Mixed → High', 'High → Low']);
    assert.match(await dialog.locator('tbody tr td').first().textContent(), /2026/);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });
});
