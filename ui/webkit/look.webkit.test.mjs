// The look of the page in WebKitGTK, light and dark: which buttons are navy, whether the program
// icon stands out on dark grounds (measured on the drawn pixels), and a screenshot of the main
// window and of every dialog, kept in ui/screenshots for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contrast, decodePng, openPage, pageErrors, shots, withWebKit } from './harness.mjs';

let server;
let webkit;
withWebKit((s, w) => {
  server = s;
  webkit = w;
});

const NAVY = 'rgb(18, 50, 108)';
const ORANGE = 'rgb(244, 115, 33)';

const buttonColours = (s) =>
  s.exec(() =>
    Object.fromEntries(
      [...document.querySelectorAll('[aria-modal="true"] .btn')].map((b) => [b.textContent, getComputedStyle(b).backgroundColor]),
    ),
  );

// The icon's glyph against the ground right beside it, on the drawn screenshot.
async function iconContrast(s, css) {
  const r = await s.exec((sel) => {
    const rect = document.querySelector(sel).getBoundingClientRect();
    return { x: Math.round(rect.left), y: Math.round(rect.top), w: Math.round(rect.width), h: Math.round(rect.height) };
  }, css);
  const png = decodePng(await s.screenshot());
  const ground = png.pixel(r.x - 3, r.y + (r.h >> 1));
  let best = 1;
  for (let y = r.y; y < r.y + r.h; y++) {
    for (let x = r.x; x < r.x + r.w; x++) best = Math.max(best, contrast(png.pixel(x, y), ground));
  }
  return best;
}

const DIALOGS = [
  { name: 'about', open: 'About' },
  { name: 'samples', open: 'Samples' },
  { name: 'model', open: '.topbar .chip' },
  { name: 'companion', open: 'Chrome' },
];

for (const dark of [false, true]) {
  const scheme = dark ? 'dark' : 'light';
  test(`${scheme}: only the About box and dark buttons are navy, the icon stands out, every dialog is drawn`, async () => {
    const s = await webkit.newSession({ dark });
    try {
      // The demonstration with the model's fixed status, the popup of flag 1, and one saved sample.
      await openPage(s, server.origin, '/index.html?demo=x&why&model');
      assert.equal(await s.exec(() => matchMedia('(prefers-color-scheme: dark)').matches), dark);
      await s.waitFor(() => document.querySelector('.why-pop') !== null && document.querySelector('.model-dialog') !== null);
      await s.exec(() => document.querySelector('.about-backdrop').click());
      await s.clickButton('This was wrong');
      await s.click('.pick:not(:disabled)');
      const [conf, saved] = await s.waitFor(() => {
        const note = document.querySelector('.wrong-saved');
        return note && [document.querySelector('.conf'), note].map((e) => e.getBoundingClientRect().toJSON());
      });
      await s.screenshot(`${shots}webkit-main-${scheme}.png`);
      assert.ok(saved.top >= conf.bottom, '"Saved, thanks" sits on its own line');
      assert.ok((await iconContrast(s, '.topbar img')) >= 3, 'icon on the top bar');

      for (const { name, open } of DIALOGS) {
        await (open.startsWith('.') ? s.click(open) : s.clickButton(open));
        await s.waitFor(() => document.querySelector('[aria-modal="true"]') !== null);
        if (name === 'samples') {
          await s.waitFor(() => document.querySelector('.samples-table .del-x') !== null);
          assert.equal(await s.exec(() => document.querySelector('.samples-table .del-x').textContent), 'Delete');
        }
        await s.screenshot(`${shots}webkit-${name}-${scheme}.png`);
        const colours = await buttonColours(s);
        if (name === 'about') {
          assert.deepEqual(colours, { Close: NAVY });
          const icon = await iconContrast(s, '.about-dialog img');
          assert.ok(icon >= 3, `icon in the About box: ${icon.toFixed(2)}`);
        } else if (name === 'samples') {
          assert.equal(colours['Show in Finder'], NAVY);
          assert.equal(colours.Close, NAVY);
          assert.equal(colours['Delete all'], 'rgb(179, 38, 30)');
        } else if (name === 'model') {
          assert.equal(colours.Close, ORANGE);
          // The remove link sits on the switch's line.
          const [sw, link] = await s.exec(() =>
            [document.querySelector('.model-ready .switch'), document.querySelector('.model-ready .link-btn')].map((e) => e.getBoundingClientRect().top),
          );
          assert.ok(Math.abs(sw - link) < 8, `switch at ${sw}, link at ${link}`);
        } else {
          assert.equal(colours.Close, ORANGE);
        }
        await s.exec(() => document.querySelector('.about-backdrop').click());
        await s.waitFor(() => document.querySelector('[aria-modal="true"]') === null);
      }

      // A long error text wraps inside the model dialog instead of widening it.
      assert.deepEqual(await pageErrors(s), []);
      await openPage(s, server.origin, '/app.html');
      await s.waitFor(() => window.__calls.some((c) => c.name === 'lm_status'));
      await new Promise((r) => setTimeout(r, 200));
      await s.exec(() =>
        window.__emit('lm-status', {
          state: 'error', enabled: false, downloaded: 0, total: 675710816, bytes: 675710816, name: 'Qwen2.5-0.5B-Instruct (Q8_0 GGUF)',
          license: 'Apache-2.0', url: '', path: '',
          error: `Download failed: /home/someone/.local/share/brivel/models/${'x'.repeat(160)}.gguf.part (os error 28)`,
        }),
      );
      await s.click('.topbar .chip');
      await s.waitFor(() => document.querySelector('.err') !== null);
      const box = await s.exec(() => {
        const d = document.querySelector('.model-dialog');
        return { width: d.getBoundingClientRect().width, scroll: d.scrollWidth, client: d.clientWidth };
      });
      assert.ok(box.width <= 460, `dialog ${box.width} px wide`);
      assert.ok(box.scroll <= box.client, 'nothing sticks out of the dialog');
      await s.screenshot(`${shots}webkit-model-error-${scheme}.png`);
      assert.deepEqual(await pageErrors(s), []);
    } finally {
      await s.close();
    }
  });
}

// Red text must stay readable on what it sits on, in both schemes: the note about a drop that could
// not be read (on the soft-orange banner), a saved sample's "Delete" (on the samples dialog) and an
// error line (on the model dialog).
const RED_TEXTS = [
  { name: 'the drop note', path: '/app.html', css: '.drop-note', text: '“photo.txt” could not be read.' },
  { name: 'a sample’s "Delete"', path: '/index.html?demo=x&samples', css: '.samples-table .del-x', text: 'Delete' },
  { name: 'an error line', path: '/app.html', css: '.err', text: 'Download failed: disk full' },
];

for (const dark of [false, true]) {
  const scheme = dark ? 'dark' : 'light';
  test(`${scheme}: red text is readable on its ground`, async () => {
    const s = await webkit.newSession({ dark });
    try {
      const unreadable = [];
      for (const { name, path, css, text } of RED_TEXTS) {
        await openPage(s, server.origin, path);
        const seen = await s.waitFor(
          (sel) => {
            const el = document.querySelector(sel);
            if (!el) {
              // Each is sent (or opened) again until the view is there to take it.
              if (sel === '.drop-note') window.__emit('dropped-text', { kind: 'unreadable', label: 'photo.txt', drop: 1 });
              if (sel === '.err') {
                window.__emit('lm-status', {
                  state: 'error', enabled: false, downloaded: 0, total: 675710816, bytes: 675710816,
                  name: 'Qwen2.5-0.5B-Instruct (Q8_0 GGUF)', license: 'Apache-2.0', url: '', path: '', error: 'Download failed: disk full',
                });
                if (!document.querySelector('.model-dialog')) document.querySelector('.topbar .chip')?.click();
              }
              return null;
            }
            const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
            // The first ancestor (or the element itself) that paints a background is what the text sits on.
            let e = el;
            while (e && getComputedStyle(e).backgroundColor.replace(/\s/g, '').endsWith(',0)')) e = e.parentElement;
            return { text: el.textContent, ink: rgb(getComputedStyle(el).color), ground: rgb(getComputedStyle(e).backgroundColor) };
          },
          { args: [css] },
        );
        assert.equal(seen.text, text, name);
        const ratio = contrast(seen.ink, seen.ground);
        if (ratio < 4.5) unreadable.push(`${name}: ${seen.ink} on ${seen.ground}: ${ratio.toFixed(2)}:1`);
        await s.screenshot(`${shots}webkit-red-${css.replace(/\W+/g, '')}-${scheme}.png`);
      }
      assert.deepEqual(unreadable, []);
    } finally {
      await s.close();
    }
  });
}
