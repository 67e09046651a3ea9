// The companion dialog, opened with the main window's "Chrome" button, against the bridge double.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, withServedPage } from './harness.mjs';

const TOKEN = '0123456789abcdef0123456789abcdef';

let server;
let browser;
withServedPage((s, b) => {
  server = s;
  browser = b;
});

// Opens the main page with ext_info answering `extInfo` (a value, or a function of the arguments
// given as source text) and opens the dialog.
async function openDialog({ inApp = true, extInfo } = {}) {
  const { page, errors } = await openPage(browser, `${server.origin}/index.html`, { inApp });
  if (extInfo !== undefined) {
    await page.evaluate((value) => {
      window.__responses.ext_info = typeof value === 'string' ? new Function(value) : value;
    }, extInfo);
  }
  await page.getByRole('button', { name: 'Chrome', exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  return { page, errors, dialog };
}

const extInfoCalls = (page) => page.evaluate(() => window.__calls.filter((c) => c.name === 'ext_info').length);

test('the dialog shows the steps and the pairing code from ext_info', async () => {
  const { page, errors, dialog } = await openDialog({ extInfo: { port: 47613, token: TOKEN } });
  await page.locator('.token', { hasText: TOKEN }).waitFor();
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  assert.equal(await dialog.getAttribute('class'), 'about-dialog ext-dialog');
  assert.equal(await dialog.locator('h2').textContent(), 'Chrome companion');
  assert.equal(
    await dialog.locator('p.small').textContent(),
    'Lets Brivel read Gmail, Outlook on the web, LinkedIn and other pages in Chrome. Text goes only to this device (127.0.0.1), never to the internet.',
  );
  assert.deepEqual(await dialog.locator('ol.small > li').allTextContents(), [
    'Open chrome://extensions and turn on Developer mode.',
    'Click Load unpacked and pick the Brivel Chrome Extension folder.',
    "Open the extension's options and paste this pairing code:",
  ]);
  assert.equal(await dialog.locator('ol code').count(), 2);
  assert.equal(await dialog.locator('.token-row .token').textContent(), TOKEN);
  assert.ok(await dialog.getByRole('button', { name: 'Copy' }).isEnabled());
  assert.equal(await extInfoCalls(page), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Copied" shows only once the clipboard write resolves', async () => {
  const { page, errors, dialog } = await openDialog({ extInfo: { port: 47613, token: TOKEN } });
  await page.locator('.token', { hasText: TOKEN }).waitFor();
  // A clipboard whose writes wait until the test settles them.
  await page.evaluate(() => {
    window.__writes = [];
    navigator.clipboard.writeText = (text) =>
      new Promise((resolve, reject) => window.__writes.push({ text, resolve, reject }));
  });
  const copy = dialog.locator('.token-row button');

  await copy.click();
  assert.deepEqual(await page.evaluate(() => window.__writes.map((w) => w.text)), [TOKEN]);
  await page.waitForTimeout(100);
  assert.equal(await copy.textContent(), 'Copy', 'still pending');

  await page.evaluate(() => window.__writes[0].reject(new DOMException('denied', 'NotAllowedError')));
  await page.waitForTimeout(100);
  assert.equal(await copy.textContent(), 'Copy', 'a failed write is not reported as copied');

  await copy.click();
  await page.evaluate(() => window.__writes[1].resolve());
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('the real clipboard receives the code', async () => {
  const { page, dialog } = await openDialog({ extInfo: { port: 47613, token: TOKEN } });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  await page.locator('.token', { hasText: TOKEN }).waitFor();
  await dialog.getByRole('button', { name: 'Copy' }).click();
  await dialog.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), TOKEN);
  await page.close();
});

test('closing: Close and the backdrop close, a click inside and Escape do not; a new opening starts over', async () => {
  const { page, dialog } = await openDialog({ extInfo: { port: 47613, token: TOKEN } });
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.resolve();
  });
  await dialog.getByRole('button', { name: 'Copy' }).click();
  await dialog.getByRole('button', { name: 'Copied' }).waitFor();

  await dialog.locator('h2').click();
  await page.keyboard.press('Escape');
  await page.waitForTimeout(100);
  assert.equal(await dialog.count(), 1);

  await dialog.getByRole('button', { name: 'Close' }).click();
  assert.equal(await dialog.count(), 0);

  await page.getByRole('button', { name: 'Chrome', exact: true }).click();
  await page.locator('.token', { hasText: TOKEN }).waitFor();
  assert.equal(await dialog.locator('.token-row button').textContent(), 'Copy');
  assert.equal(await extInfoCalls(page), 2);

  // Fired on the backdrop itself, whatever the style sheet makes of its size.
  await page.locator('.about-backdrop').dispatchEvent('click');
  assert.equal(await dialog.count(), 0);
  await page.close();
});

test('without a code the box holds a placeholder and Copy is disabled', async () => {
  const cases = [
    { name: 'failed ext_info', inApp: true, extInfo: 'throw new Error("no token")', shown: '\u2026' },
    { name: 'no answer', inApp: true, extInfo: null, shown: '\u2026' },
    { name: 'outside the application', inApp: false, shown: '(shown in the app)' },
  ];
  for (const c of cases) {
    const { page, errors, dialog } = await openDialog(c);
    await page.waitForTimeout(200);
    assert.equal(await dialog.locator('.token').textContent(), c.shown, c.name);
    assert.ok(await dialog.getByRole('button', { name: 'Copy' }).isDisabled(), c.name);
    assert.deepEqual(errors, [], c.name);
    await page.close();
  }
});
