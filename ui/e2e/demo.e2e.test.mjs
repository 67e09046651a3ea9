// The browser demonstration: the page without the application, driven by its query switches.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { bridgeDouble, withServedPage } from './harness.mjs';

const shots = fileURLToPath(new URL('../screenshots/', import.meta.url));

let server;
let browser;
before(() => mkdir(shots, { recursive: true }));
withServedPage((s, b) => {
  server = s;
  browser = b;
});

async function open(query, { inApp = false, width = 880, height = 680 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  if (inApp) await page.addInitScript(bridgeDouble);
  await page.goto(`${server.origin}/index.html${query}`);
  await page.waitForSelector('.app, .gauge');
  return { page, errors, requests, close: () => context.close() };
}

const demoChunk = (requests) => requests.some((p) => /\/assets\/samples-[^/]+\.js$/.test(p));
const corpusChunk = (requests) => requests.some((p) => /\/assets\/hospitality-[^/]+\.js$/.test(p));
const waitForReading = (page) => page.waitForSelector('.side .band:not(.band-none)');

describe('demonstration in a browser', () => {
  for (const { demo, starts } of [
    { demo: 'x', starts: 'In today' },
    { demo: 'human', starts: 'Hey Sam!' },
    { demo: 'resume', starts: 'JORDAN EXAMPLE' },
    { demo: 'hosp', starts: 'Dear Hiring Manager,\n\nI am writing to express my interest in the Rooms Division Manager' },
  ]) {
    test(`demo=${demo} shows its text in paste mode, scored without the core`, async () => {
      const { page, errors, requests, close } = await open(`?demo=${demo}`);
      await waitForReading(page);
      const shown = await page.textContent('.hl');
      assert.ok(shown.length > 200 && shown.startsWith(starts), shown.slice(0, 40));
      // The labelled corpus is fetched for its one demonstration value only.
      assert.equal(corpusChunk(requests), demo === 'hosp');
      assert.equal(await page.textContent('.doc-head p'), 'Sample text (fake)');
      assert.equal(await page.textContent('.seg .on'), 'Paste / drop');
      assert.equal(await page.locator('textarea').count(), 1);
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.ok(demoChunk(requests), 'the demo texts come as their own chunk');
      for (const path of requests) assert.ok(!path.includes('ipc'), `no bridge module in a browser: ${path}`);
      if (demo === 'x') await page.screenshot({ path: `${shots}demo-light.png` });
      assert.deepEqual(errors, []);
      await close();
    });
  }

  test('at the narrowest window the top bar keeps every control whole and in view', async () => {
    const { page, errors, close } = await open('?demo=x', { width: 640, height: 480 });
    await waitForReading(page);
    const boxes = await page.evaluate(() =>
      [...document.querySelectorAll('.topbar > *, .topbar .seg button')].map((el) => {
        const r = el.getBoundingClientRect();
        return { text: el.textContent, right: r.right, height: r.height, button: el.matches('.btn') };
      }),
    );
    for (const b of boxes) assert.ok(b.right <= 640, `${b.text} ends at ${b.right}`);
    // One line each: every top-bar button is as high as the others.
    assert.equal(new Set(boxes.filter((b) => b.button).map((b) => b.height)).size, 1);
    const bar = await page.evaluate(() => {
      const el = document.querySelector('.topbar');
      return [el.scrollWidth, el.clientWidth];
    });
    assert.equal(bar[0], bar[1]);
    await page.screenshot({ path: `${shots}demo-narrow.png` });
    assert.deepEqual(errors, []);
    await close();
  });

  test('a manual reading in a browser sends nothing and changes the view only', async () => {
    const { page, errors, requests, close } = await open('?demo=human');
    await waitForReading(page);
    const before = requests.length;
    await page.fill('textarea', 'Furthermore, it is important to note that synergy unlocks growth. Moreover, we thrive.');
    await page.getByRole('button', { name: 'Score text' }).click();
    await page.waitForFunction(() => document.querySelector('.doc-head p')?.textContent === 'Pasted text');
    assert.equal(requests.length, before);
    assert.deepEqual(errors, []);
    await close();
  });

  test('view=gauge with demo=resume shows the resume reading and no event changes it', async () => {
    const { page, errors, close } = await open('?view=gauge&demo=resume', { width: 260, height: 150 });
    await page.waitForSelector('.gauge-band:not(.band-none)');
    // The short resume is scored with low confidence, which the subline says instead of the source.
    assert.equal(await page.textContent('.gauge-text .small'), 'Low confidence');
    assert.equal(await page.getAttribute('.meter g', 'class'), 'needle faint');
    assert.match(await page.textContent('.ctype-mini'), /^Resume/);
    assert.equal(await page.evaluate(() => document.body.classList.contains('gauge-body')), true);
    assert.deepEqual(errors, []);
    await close();

    const other = await open('?view=gauge&demo=x', { width: 260, height: 150 });
    await other.page.waitForSelector('.gauge-band:not(.band-none)');
    assert.equal(await other.page.textContent('.gauge-text .small'), 'Sample (fake)');
    await other.page.screenshot({ path: `${shots}demo-gauge.png` });
    assert.deepEqual(other.errors, []);
    await other.close();
  });

  test('why opens the popup of flag 1 once the text is scored', async () => {
    const { page, errors, close } = await open('?demo=x&why');
    await waitForReading(page);
    const popup = page.getByRole('dialog', { name: 'How reliable is this?' });
    await popup.waitFor();
    assert.equal(await page.locator('.flags li[data-flag="1"] .why-pop').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await popup.count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  test('why opens no popup when the reading has no flag 1', async () => {
    const { page, errors, close } = await open('?demo=human&why');
    await waitForReading(page);
    await page.waitForTimeout(150);
    const hasFlag1 = (await page.locator('.flags li[data-flag="1"]').count()) === 1;
    assert.equal(await page.locator('.why-pop').count(), hasFlag1 ? 1 : 0);
    assert.deepEqual(errors, []);
    await close();
  });

  test('model opens the model dialog from the start', async () => {
    const { page, errors, close } = await open('?demo=x&model');
    await page.getByRole('dialog').waitFor();
    assert.equal(await page.locator('.model-dialog').count(), 1);
    assert.match(await page.textContent('.chip'), /model/, 'the demonstration status is ready and on');
    assert.deepEqual(errors, []);
    await close();
  });

  test('samples opens the samples dialog from the start with the three seeded samples', async () => {
    const { page, errors, close } = await open('?demo=x&samples=0');
    await page.getByRole('dialog', { name: 'Saved samples' }).waitFor();
    await page.locator('.samples-table tbody tr').nth(2).waitFor();
    const apps = await page.locator('.samples-table tbody tr td:nth-child(2)').allTextContents();
    // Newest first: Preview (T + 21 min), Gmail (T + 9 min), Mail (T).
    assert.deepEqual(apps, ['Preview', 'Gmail', 'Mail']);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  test('wrong opens the feedback picker from the start, and only the picker', async () => {
    const { page, errors, close } = await open('?demo=x&wrong');
    await waitForReading(page);
    await page.locator('.side .wrong-pick').waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    const plain = await open('?demo=x');
    await waitForReading(plain.page);
    await plain.page.locator('.side .wrong-btn').waitFor();
    assert.equal(await plain.page.locator('.wrong-pick').count(), 0);
    await plain.close();
    assert.deepEqual(errors, []);
    await close();
  });

  for (const query of ['?demo=', '?samples&why&wrong&model', '?view=other&model']) {
    test(`${query} is no demonstration`, async () => {
      const { page, errors, requests, close } = await open(query);
      assert.equal(await page.textContent('.band'), 'Waiting for text');
      assert.equal(await page.textContent('.seg .on'), 'Live window');
      assert.equal(await page.textContent('.doc-text'), 'Nothing scored yet.');
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal(demoChunk(requests), false);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  test('inside the application the demo switches are ignored', async () => {
    const { page, errors, requests, close } = await open('?demo=human&samples&model', { inApp: true });
    await page.waitForTimeout(200);
    assert.equal(await page.textContent('.band'), 'Waiting for text');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(demoChunk(requests), false);
    const gauge = await open('?view=gauge&demo=resume', { inApp: true, width: 260, height: 150 });
    assert.equal(await gauge.page.textContent('.gauge-band'), 'Waiting');
    await gauge.close();
    assert.deepEqual(errors, []);
    await close();
  });
});
