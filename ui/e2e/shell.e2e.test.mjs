import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, withServedPage } from './harness.mjs';

let server;
let browser;
withServedPage((s, b) => {
  server = s;
  browser = b;
});

test('outside the application the page renders without errors and commands reach nothing', async () => {
  const page = await browser.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(`${server.origin}/index.html`);
  // The gauge button has nothing to reach outside the application.
  assert.equal(await page.getByRole('button', { name: 'Gauge' }).isDisabled(), true);
  await page.getByRole('button', { name: 'About' }).click();
  await page.waitForTimeout(200);
  assert.deepEqual(errors, []);
  // Only the page's own files were fetched: no command channel, no other address.
  for (const url of requests) assert.ok(url.startsWith(server.origin), url);
  await page.close();
});

test('the gauge view is chosen by view=gauge', async () => {
  const { page, errors } = await openPage(browser, `${server.origin}/index.html?view=gauge`);
  await page.waitForSelector('#root *');
  assert.equal(await page.locator('.gauge').count(), 1);
  assert.equal(await page.locator('.app').count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});
