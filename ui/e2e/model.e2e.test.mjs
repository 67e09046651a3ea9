// The model dialog, opened from the main window's chip, with the bridge test double sending
// lm-status the way the core's download threads do.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeDouble, withServedPage } from './harness.mjs';

const MAIN = 675710816;
const PAIR = 2736918112;
const status = (main = {}, careful = {}) => ({
  state: 'absent',
  enabled: false,
  downloaded: 0,
  total: MAIN,
  error: null,
  name: 'Qwen2.5-0.5B-Instruct (Q8_0 GGUF)',
  license: 'Apache-2.0',
  url: 'https://huggingface.co/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf',
  bytes: MAIN,
  path: '/home/u/.local/share/com.ardonix.brivel/models/qwen2.5-0.5b-instruct-q8_0.gguf',
  ...main,
  careful: {
    state: 'absent',
    enabled: false,
    downloaded: 0,
    total: PAIR,
    error: null,
    name: 'Qwen2.5-1.5B base + Instruct (Q6_K GGUF)',
    license: 'Apache-2.0',
    bytes: PAIR,
    sources: ['https://huggingface.co/a', 'https://huggingface.co/b'],
    ...careful,
  },
});

let server;
let browser;
withServedPage((s, b) => {
  server = s;
  browser = b;
});

// Opens the main window in the application with lm_status answering `first`, then the dialog.
async function openDialog(first) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.addInitScript(`window.__responses = { lm_status: ${JSON.stringify(first)}, ax_trusted: true };`);
  await page.addInitScript(bridgeDouble);
  await page.goto(`${server.origin}/index.html`);
  await page.locator('button.on-device').click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  return { page, dialog, errors };
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n), name);
const emit = (page, payload) => page.evaluate((p) => window.__emit('lm-status', p), payload);

test('a download shows live progress, Cancel sends lm_cancel, and the failure shows in red', async () => {
  const { page, dialog, errors } = await openDialog(status());
  await page.evaluate((s) => { window.__responses.lm_download = s; }, status({ state: 'downloading' }));
  await dialog.getByRole('button', { name: 'Download model (676 MB)' }).click();
  assert.equal((await calls(page, 'lm_download')).length, 1);

  const bar = dialog.getByRole('progressbar');
  await bar.waitFor();
  assert.equal(await bar.getAttribute('aria-valuenow'), '0');
  await emit(page, status({ state: 'downloading', downloaded: 338000000 }, { state: 'ready' }));
  await page.waitForFunction(() => document.querySelector('.dl-bar')?.getAttribute('aria-valuenow') === '50');
  assert.equal(await page.locator('.dl-bar > div').evaluate((d) => d.style.width), '50%');
  assert.match(await dialog.textContent(), /338 MB of 676 MB · 50%/);
  // While the main model downloads there is no careful section, even with the pair ready.
  assert.equal(await dialog.locator('.careful').count(), 0);
  await emit(page, status({ state: 'downloading', downloaded: 600000000 }));
  await page.waitForFunction(() => document.querySelector('.dl-bar')?.getAttribute('aria-valuenow') === '89');

  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await calls(page, 'lm_cancel')).length, 1);
  await emit(page, status({ state: 'error', error: 'Download cancelled.', downloaded: 600000000 }));
  await dialog.locator('p.err').waitFor();
  assert.equal(await dialog.locator('p.err').textContent(), 'Download cancelled.');
  assert.equal(await page.locator('p.err').evaluate((p) => getComputedStyle(p).color !== getComputedStyle(document.body).color), true);
  await dialog.getByRole('button', { name: 'Download model (676 MB)' }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('the switch follows the answer, a failed command changes nothing, remove asks first', async () => {
  const ready = status({ state: 'ready', enabled: true });
  const { page, dialog, errors } = await openDialog(ready);
  const box = dialog.getByRole('checkbox', { name: 'Use the local model' });
  assert.equal(await box.isChecked(), true);

  await page.evaluate((s) => { window.__responses.lm_set_enabled = (a) => ({ ...s, enabled: a.on }); }, ready);
  await box.click();
  await page.waitForFunction(() => !document.querySelector('.model-ready input').checked);
  assert.deepEqual((await calls(page, 'lm_set_enabled')).map((c) => c.args), [{ on: false }]);

  await page.evaluate(() => { window.__responses.lm_set_enabled = () => { throw new Error('Permission denied (os error 13)'); }; });
  await box.click();
  await page.waitForTimeout(100);
  assert.equal(await box.isChecked(), false);
  assert.equal(await dialog.locator('.err').count(), 0);

  await dialog.getByRole('button', { name: 'Remove model…' }).click();
  assert.match(await dialog.textContent(), /Delete the 676 MB model file\?/);
  await dialog.getByRole('button', { name: 'Keep' }).click();
  assert.equal((await calls(page, 'lm_remove')).length, 0);
  await page.evaluate((s) => { window.__responses.lm_remove = s; }, status());
  await dialog.getByRole('button', { name: 'Remove model…' }).click();
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await dialog.getByRole('button', { name: 'Download model (676 MB)' }).waitFor();
  assert.equal((await calls(page, 'lm_remove')).length, 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the careful section downloads, shows its progress and error, and removes at once', async () => {
  const { page, dialog } = await openDialog(status({ state: 'ready', enabled: true }, { state: 'error', error: 'Download failed: timeout' }));
  const careful = dialog.locator('section.careful');
  await careful.waitFor();
  assert.match(await careful.textContent(), /Qwen2\.5-1\.5B base \+ Instruct \(Q6_K GGUF\), Apache-2\.0, 2737 MB/);
  assert.equal(await careful.locator('p.err').textContent(), 'Download failed: timeout');
  await careful.getByRole('button', { name: 'Download careful check (2737 MB)' }).click();
  assert.equal((await calls(page, 'lm_download_careful')).length, 1);

  await emit(page, status({ state: 'ready', enabled: true }, { state: 'downloading', downloaded: PAIR / 4 }));
  await page.waitForFunction(() => document.querySelector('.careful .dl-bar')?.getAttribute('aria-valuenow') === '25');
  await careful.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await calls(page, 'lm_cancel')).length, 1);

  await emit(page, status({ state: 'ready', enabled: true }, { state: 'ready', enabled: true }));
  await careful.getByRole('checkbox', { name: 'Use the careful check' }).waitFor();
  await careful.getByRole('button', { name: 'Remove' }).click();
  assert.equal((await calls(page, 'lm_remove_careful')).length, 1);
  await page.close();
});

test('Escape and the backdrop close the dialog; a click inside does not', async () => {
  const { page, dialog } = await openDialog(status());
  await dialog.locator('h2').click();
  assert.equal(await page.getByRole('dialog').count(), 1);
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  await page.locator('button.on-device').click();
  await page.locator('.about-backdrop').click({ position: { x: 5, y: 5 } });
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await page.close();
});

test('before the first status the dialog has no controls', async () => {
  const { page, dialog } = await openDialog(null);
  assert.match(await dialog.textContent(), /Model controls are available in the desktop app\./);
  assert.equal(await dialog.locator('table, .dl, .model-ready').count(), 0);
  assert.deepEqual((await dialog.getByRole('button').allTextContents()), ['Close']);
  await page.close();
});

test('the browser demonstration opens the dialog with its fixed status and nothing to reach', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/index.html?demo=ai&model`);
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('checkbox', { name: 'Use the local model' }).isChecked(), true);
  await dialog.getByRole('button', { name: 'Download careful check (2737 MB)' }).click();
  await dialog.getByRole('button', { name: 'Remove model…' }).click();
  await dialog.getByRole('button', { name: 'Delete' }).click();
  // Commands answer nothing here, so the fixed status stays.
  await dialog.getByRole('button', { name: 'Remove model…' }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});
