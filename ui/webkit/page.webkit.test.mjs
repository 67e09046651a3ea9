// The page in WebKitGTK, the engine the program shows it in, where it differs from Chromium:
// keyboard focus, dialogs, the clipboard, the pointer over marks, layout at the narrowest window,
// and long readings drawn in parts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KEY } from './driver.mjs';
import { openPage, pageErrors, withWebKit } from './harness.mjs';

const TOKEN = '0123456789abcdef0123456789abcdef';

let server;
let webkit;
withWebKit((s, w) => {
  server = s;
  webkit = w;
});

const activeText = (s) => s.exec(() => document.activeElement?.textContent ?? '');
const dialogCount = (s) => s.exec(() => document.querySelectorAll('[role="dialog"][aria-modal="true"]').length);
const focusInDialog = (s) =>
  s.exec(() => {
    const open = document.querySelectorAll('[aria-modal="true"]');
    return open.length > 0 && open[open.length - 1].contains(document.activeElement);
  });

test('at the narrowest window (640 px) the top bar keeps every control whole and in view', async () => {
  const s = await webkit.newSession({ width: 640, height: 600 });
  try {
    await openPage(s, server.origin, '/app.html');
    assert.equal(await s.exec(() => innerWidth), 640);
    const items = await s.exec(() =>
      [...document.querySelectorAll('.topbar button, .topbar .wordmark')].map((el) => {
        const r = el.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        const lines = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
        return { name: el.textContent, left: r.left, right: r.right, lines: lines.size, overflow: el.scrollWidth > el.clientWidth + 1 };
      }),
    );
    assert.deepEqual(
      items.map((i) => i.name),
      ['Brivel', 'On-device', 'Live window', 'Paste / drop', 'Gauge', 'Samples', 'Chrome', 'About'],
    );
    for (const i of items) {
      assert.ok(i.left >= 0 && i.right <= 640, `${i.name} in view: ${i.left}..${i.right}`);
      assert.equal(i.lines, 1, `${i.name} on one line`);
      assert.equal(i.overflow, false, `${i.name} not cut`);
    }
    assert.deepEqual(await pageErrors(s), []);
  } finally {
    await s.close();
  }
});

test('the keyboard reaches the top bar; each dialog keeps focus inside, closes from the keyboard and gives focus back', async () => {
  const s = await webkit.newSession();
  try {
    await openPage(s, server.origin, '/app.html');
    await s.exec((token) => {
      window.__responses.ext_info = { port: 47613, token };
      window.__responses.feedback_list = [];
    }, TOKEN);

    const reached = [];
    for (let i = 0; i < 10; i++) {
      await s.press(KEY.Tab);
      reached.push(await activeText(s));
    }
    for (const name of ['On-device', 'Live window', 'Paste / drop', 'Gauge', 'Samples', 'Chrome', 'About']) {
      assert.ok(reached.includes(name), `${name} not reached by Tab: ${reached.join(' | ')}`);
    }

    for (const { opener, label, escape } of [
      { opener: 'About', label: 'About Brivel', escape: true },
      { opener: 'Samples', label: 'Saved samples', escape: true },
      { opener: 'On-device', label: 'Local model check', escape: true },
      { opener: 'Chrome', label: null, escape: false },
    ]) {
      // Opened from the keyboard, as a keyboard user does.
      await s.waitFor((name) => [...document.querySelectorAll('.topbar button')].some((b) => b.textContent === name), { args: [opener] });
      await s.exec((name) => [...document.querySelectorAll('.topbar button')].find((b) => b.textContent === name).focus(), opener);
      await s.press(KEY.Enter);
      assert.equal(await dialogCount(s), 1, `${opener} opens its dialog`);
      if (label) assert.equal(await s.exec(() => document.querySelector('[aria-modal="true"]').getAttribute('aria-label')), label);
      assert.ok(await focusInDialog(s), `${opener}: focus moves into the dialog`);
      for (let i = 0; i < 8; i++) {
        await s.press(KEY.Tab);
        assert.ok(await focusInDialog(s), `${opener}: Tab ${i + 1} stays inside (on "${await activeText(s)}")`);
      }
      for (let i = 0; i < 8; i++) {
        await s.chord(KEY.Shift, KEY.Tab);
        assert.ok(await focusInDialog(s), `${opener}: Shift+Tab ${i + 1} stays inside`);
      }
      if (escape) {
        await s.press(KEY.Escape);
      } else {
        await s.press(KEY.Escape);
        assert.equal(await dialogCount(s), 1, 'the companion dialog does not close on Escape');
        await s.clickButton('Close', '.about-dialog');
      }
      assert.equal(await dialogCount(s), 0, `${opener} closes`);
      assert.equal(await activeText(s), opener, `${opener}: focus returns to its button`);
    }

    // A click inside the box keeps it; a click on the backdrop closes it.
    await s.clickButton('About');
    await s.click('.about-dialog h2');
    assert.equal(await dialogCount(s), 1);
    await s.mouseClick(8, 700);
    assert.equal(await dialogCount(s), 0);
    assert.deepEqual(await pageErrors(s), []);
  } finally {
    await s.close();
  }
});

test('the pairing code copied in the companion dialog comes back with Ctrl+V in the paste box', async () => {
  const s = await webkit.newSession();
  try {
    await openPage(s, server.origin, '/app.html');
    await s.exec((token) => (window.__responses.ext_info = { port: 47613, token }), TOKEN);
    await s.clickButton('Chrome');
    await s.waitFor((t) => document.querySelector('.token')?.textContent === t, { args: [TOKEN] });
    await s.clickButton('Copy');
    await s.waitFor(() => [...document.querySelectorAll('.token-row button')].some((b) => b.textContent === 'Copied'));
    await s.clickButton('Close', '.about-dialog');
    await s.clickButton('Paste / drop');
    await s.click('.paste textarea');
    await s.chord(KEY.Control, 'v');
    await s.waitFor(() => document.querySelector('.paste textarea').value !== '');
    assert.equal(await s.exec(() => document.querySelector('.paste textarea').value), TOKEN);
    assert.deepEqual(await pageErrors(s), []);
  } finally {
    await s.close();
  }
});

test('typed text is scored; marks and rows share the pointer; each row names its flag; the popup opens and closes', async () => {
  const s = await webkit.newSession();
  try {
    await openPage(s, server.origin, '/index.html?demo=x');
    await s.waitFor(() => document.querySelectorAll('.flags li').length > 1);

    const rows = await s.exec(() =>
      [...document.querySelectorAll('.flags li')].map((li) => ({
        flag: li.dataset.flag,
        label: li.querySelector('.why-link').getAttribute('aria-label'),
        text: li.querySelector('.why-link').textContent,
        tag: li.querySelector('.tag').textContent,
        quote: li.querySelector('.flag-text').textContent,
        reasons: li.querySelector('.muted.small').textContent,
        // The quote and the reasons are blocks of their own, read as separate items.
        blocks: [...li.children].filter((c) => getComputedStyle(c).display === 'block').map((c) => c.textContent),
      })),
    );
    rows.forEach((r, i) => {
      assert.equal(r.text, 'How reliable is this?');
      assert.equal(r.label, `How reliable is this? Flag ${i + 1}`);
      assert.equal(r.blocks.length, 2);
      assert.equal(r.blocks[0], `${r.tag}${r.quote}`);
      assert.equal(r.blocks[1], `${r.reasons}How reliable is this?`);
    });

    // The real pointer over a mark lights it and its row; leaving clears both.
    const flag = await s.exec(() => document.querySelector('.hl mark').dataset.flag);
    await s.hover('.hl mark');
    await s.waitFor((f) => document.querySelector(`.hl mark[data-flag="${f}"]`).classList.contains('on'), { args: [flag] });
    assert.ok(await s.exec((f) => document.querySelector(`.flags li[data-flag="${f}"]`).classList.contains('on'), flag));
    await s.hover({ x: 5, y: 500 });
    await s.waitFor(() => document.querySelector('.hl mark.on, .flags li.on') === null);
    // Entering a row lights its mark, and the light stays after leaving: the reading's last row,
    // drawn once the list is scrolled to its end.
    await s.exec(() => {
      const list = document.querySelector('.flags');
      list.scrollTop = list.scrollHeight;
    });
    await s.waitFor(() => {
      const last = document.querySelector('.flags li:last-child');
      return last && Number(last.getAttribute('aria-posinset')) === Number(last.getAttribute('aria-setsize'));
    });
    await s.hover('.flags li:last-child .flag-text');
    const last = await s.exec(() => document.querySelector('.flags li:last-child').dataset.flag);
    await s.waitFor((f) => document.querySelector(`.hl mark[data-flag="${f}"]`)?.classList.contains('on'), { args: [last] });
    await s.hover({ x: 5, y: 500 });
    assert.ok(await s.exec((f) => document.querySelector(`.hl mark[data-flag="${f}"]`).classList.contains('on'), last));

    await s.click('.flags li:first-child .why-link');
    await s.waitFor(() => document.querySelector('.why-pop[role="dialog"]') !== null);
    await s.press(KEY.Escape);
    await s.waitFor(() => document.querySelector('.why-pop') === null);

    const typed = 'We met at the market on Tuesday. Sam bought three pears and a loaf of rye bread for later!';
    await s.typeInto('.paste textarea', typed);
    await s.clickButton('Score text');
    await s.waitFor((t) => document.querySelector('.hl')?.textContent === t, { args: [typed] });
    assert.equal(await s.exec(() => document.querySelector('.doc-head p').textContent), 'Pasted text');
    assert.deepEqual(await pageErrors(s), []);
  } finally {
    await s.close();
  }
});

// The open popup's three points lie inside its box, one under the other.
async function assertPointsInPopup(s) {
  const got = await s.exec(() => {
    const edges = (el) => {
      const r = el.getBoundingClientRect();
      return [r.left, r.top, r.right, r.bottom];
    };
    const pop = document.querySelector('.why-pop');
    return { box: edges(pop), points: [...pop.querySelectorAll('li')].map(edges) };
  });
  const [left, top, right, bottom] = got.box;
  assert.equal(got.points.length, 3);
  got.points.forEach(([l, t, r, b], i) => {
    assert.ok(l >= left && r <= right && t >= top && b <= bottom, `point ${i + 1} at ${[l, t, r, b]} lies inside the box at ${got.box}`);
    if (i > 0) assert.ok(t >= got.points[i - 1][3] - 0.5, `point ${i + 1} lies under point ${i}`);
  });
}

test('"How reliable is this?" shows its three points inside its box, one under the other', async () => {
  const s = await webkit.newSession();
  try {
    await openPage(s, server.origin, '/index.html?demo=x');
    await s.waitFor(() => document.querySelectorAll('.flags li').length > 1);
    await s.click('.flags li:first-child .why-link');
    await s.waitFor(() => document.querySelector('.why-pop[role="dialog"]') !== null);
    await assertPointsInPopup(s);
    assert.deepEqual(await pageErrors(s), []);
  } finally {
    await s.close();
  }
});

// Pastes `text` and scores it; resolves once its reading is shown.
async function scoreLong(s, text) {
  await s.exec((t) => {
    const box = document.querySelector('.paste textarea');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, t);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  await s.clickButton('Score text');
  await s.waitFor(() => document.querySelectorAll('.hl-part').length > 0 && document.querySelectorAll('.flags li').length > 0, { timeout: 60000 });
}

// Windows line ends, paragraphs, lines longer than the pane, and flagged sentences. 900 paragraphs
// make a text long enough to be drawn only near the view.
const longText = (paragraphs) =>
  Array.from(
    { length: paragraphs },
    (_, i) =>
      `In today's fast-paced world, it is important to note that paragraph ${i} matters.\r\nMoreover, we ensure alignment across teams, tools and goals. ` +
      'A plain sentence follows here with words enough to wrap across the width of the document pane at least once or twice. '.repeat((i % 3) + 1),
  ).join('\r\n\r\n');

// Below the size drawn only near the view, the whole text and every row are in the page; above it,
// only some are, and a copy of the whole page still gives the whole text.
for (const { name, paragraphs, whole } of [
  { name: 'a long reading is drawn whole', paragraphs: 100, whole: true },
  { name: 'a very long reading is drawn near the view', paragraphs: 900, whole: false },
]) {
  test(`${name}; Ctrl+A, Ctrl+C copies its whole text`, async () => {
    const s = await webkit.newSession();
    try {
      await s.wd('POST', '/timeouts', { script: 300_000 });
      await openPage(s, server.origin, '/index.html');
      await s.clickButton('Paste / drop');
      const text = longText(paragraphs);
      await scoreLong(s, text);
      const shown = text.replace(/\r\n?/g, '\n');
      const inPage = await s.exec(() => ({
        text: document.querySelector('.hl').textContent.length,
        rows: document.querySelectorAll('.flags > ol > li').length,
        total: Number(document.querySelector('.flags li').getAttribute('aria-setsize')),
      }));
      assert.equal(inPage.text === shown.length, whole, `${inPage.text} of ${shown.length} characters in the page`);
      assert.equal(inPage.rows === inPage.total, whole, `${inPage.rows} of ${inPage.total} rows in the page`);

      await s.click('.doc-head p');
      await s.chord(KEY.Control, 'a');
      await s.chord(KEY.Control, 'c');
      await s.click('.paste textarea');
      await s.chord(KEY.Control, 'a');
      await s.chord(KEY.Control, 'v');
      await s.waitFor((n) => document.querySelector('.paste textarea').value.length > n, { args: [shown.length], timeout: 30000 });
      const pasted = await s.exec(() => document.querySelector('.paste textarea').value);
      assert.ok(pasted.includes(shown), `the copy holds the whole text (${pasted.length} characters pasted)`);
      assert.ok(pasted.includes('Paste / drop'), 'and what the selection holds around it');
      assert.deepEqual(await pageErrors(s), []);
    } finally {
      await s.close();
    }
  });
}

test('a very long reading drawn part by part as it scrolls lays out exactly like the text in one block', async () => {
  const s = await webkit.newSession();
  try {
    await s.wd('POST', '/timeouts', { script: 300_000 });
    await openPage(s, server.origin, '/index.html');
    await s.clickButton('Paste / drop');
    const text = longText(900);
    await scoreLong(s, text);
    // Scroll through the whole text; note every part and every mark where it is drawn.
    const seen = await s.execAsync(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const pane = document.querySelector('.doc-text');
      const hl = pane.querySelector('.hl');
      const parts = new Map();
      const marks = new Map();
      let mostDrawn = 0;
      for (let y = 0; ; y += pane.clientHeight) {
        pane.scrollTop = y;
        await frame();
        await frame();
        const top = hl.getBoundingClientRect().top;
        const drawn = hl.querySelectorAll('.hl-part');
        mostDrawn = Math.max(mostDrawn, drawn.length);
        for (const part of drawn) parts.set(Number(part.dataset.part), part.innerHTML);
        for (const m of hl.querySelectorAll('mark')) {
          const r = m.getClientRects()[0];
          marks.set(m.dataset.flag, [Math.round(r.left), Math.round(r.top - top)]);
        }
        if (pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1) break;
      }
      // The same text and marks in one block, in the same place.
      const order = [...parts.keys()].sort((a, b) => a - b);
      const height = hl.getBoundingClientRect().height;
      const one = hl.cloneNode(false);
      one.removeAttribute('style');
      one.innerHTML = order.map((i) => parts.get(i)).join('');
      hl.after(one);
      hl.style.display = 'none';
      const oneTop = one.getBoundingClientRect().top;
      const marksOne = [...one.querySelectorAll('mark')].map((m) => {
        const r = m.getClientRects()[0];
        return [m.dataset.flag, [Math.round(r.left), Math.round(r.top - oneTop)]];
      });
      const result = {
        order,
        count: Number(hl.querySelector('.hl-part:last-child').dataset.part) + 1,
        mostDrawn,
        parts: height,
        block: one.getBoundingClientRect().height,
        text: one.textContent,
        marks: [...marks.entries()].sort((a, b) => Number(a[0]) - Number(b[0])),
        marksOne: marksOne.sort((a, b) => Number(a[0]) - Number(b[0])),
      };
      one.remove();
      hl.style.display = '';
      return result;
    });
    assert.equal(seen.text, text.replace(/\r\n?/g, '\n'), 'every part was drawn on the way, in order');
    assert.deepEqual(seen.order, [...Array(seen.count).keys()]);
    assert.ok(seen.count > 10, `${seen.count} parts`);
    assert.ok(seen.mostDrawn < seen.count / 2, `at most ${seen.mostDrawn} of ${seen.count} parts drawn at once`);
    assert.ok(Math.abs(seen.parts - seen.block) < 1, `the parts take the height of one block: ${seen.parts} against ${seen.block}`);
    assert.ok(seen.marks.length > 300, `${seen.marks.length} marks`);
    assert.deepEqual(seen.marks, seen.marksOne, 'every mark is drawn where it sits in one block');
    assert.deepEqual(await pageErrors(s), []);
  } finally {
    await s.close();
  }
});

test('a very long flag list draws the rows in view; Tab walks every row in order; a row far away keeps its popup and its light', async () => {
  const s = await webkit.newSession();
  try {
    await s.wd('POST', '/timeouts', { script: 300_000 });
    await openPage(s, server.origin, '/index.html');
    await s.clickButton('Paste / drop');
    await scoreLong(s, longText(900));
    const total = await s.exec(() => Number(document.querySelector('.flags li').getAttribute('aria-setsize')));
    assert.ok(total > 300, `${total} flags`);
    // Each drawn row tells its number and the list's length, as the list counts them.
    const drawn = await s.exec(() =>
      [...document.querySelectorAll('.flags li')].map((li) => [li.value, Number(li.getAttribute('aria-posinset')), Number(li.getAttribute('aria-setsize'))]),
    );
    assert.ok(drawn.length < 40, `${drawn.length} rows drawn of ${total}`);
    drawn.forEach(([value, pos, size], i) => assert.deepEqual([value, pos, size], [i + 1, i + 1, total]));

    // The keyboard goes from row to row past the drawn ones; the focused row comes into view.
    await s.exec(() => document.querySelector('.flags li .why-link').focus());
    const seen = [];
    for (let i = 0; i < 45; i++) {
      await s.press(KEY.Tab);
      // Rows measured on the way in may still move it a little; it settles in view.
      const inView = await s
        .waitFor(
          () => {
            const list = document.querySelector('.flags').getBoundingClientRect();
            const r = document.activeElement.getBoundingClientRect();
            return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;
          },
          { timeout: 60_000 },
        )
        .catch(() => false);
      seen.push({ label: await s.exec(() => document.activeElement.getAttribute('aria-label')), inView });
    }
    seen.forEach((f, i) => {
      assert.equal(f.label, `How reliable is this? Flag ${i + 2}`);
      assert.ok(f.inView, `flag ${i + 2} scrolled into view`);
    });
    for (let i = 0; i < 3; i++) await s.chord(KEY.Shift, KEY.Tab);
    assert.equal(await s.exec(() => document.activeElement.getAttribute('aria-label')), 'How reliable is this? Flag 43');

    // The popup of that row stays open, and answers Escape, while the list shows its top.
    await s.press(KEY.Enter);
    await s.waitFor(() => document.querySelector('.why-pop[role="dialog"]') !== null);
    await assertPointsInPopup(s);
    // The popup scrolls itself into view after it is drawn, and rows measured late move the list:
    // keep asking for the top until it stays there.
    await s.waitFor(() => {
      document.querySelector('.flags').scrollTop = 0;
      return document.querySelector('.flags li[aria-posinset="1"]') !== null;
    });
    // One row 43, holding the one popup: a row drawn twice leaves a popup that Escape cannot close.
    assert.deepEqual(
      await s.exec(() => [...document.querySelectorAll('.why-pop')].map((p) => p.closest('li').getAttribute('aria-posinset'))),
      ['43'],
    );
    assert.equal(await s.exec(() => document.querySelectorAll('.flags li[aria-posinset="43"]').length), 1);
    await s.press(KEY.Escape);
    await s.waitFor(() => document.querySelector('.why-pop') === null);

    // A mark pointed at deep in the text lights its row when the list is scrolled to it.
    await s.exec(() => {
      const pane = document.querySelector('.doc-text');
      pane.scrollTop = pane.scrollHeight / 2;
    });
    await s.waitFor(() => document.querySelector('.hl mark') !== null && document.querySelector('.hl-part[data-part="0"]') === null);
    // Parts drawn there are measured in the frames that follow and move the text; wait until it stays.
    await s.execAsync(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const where = () => [...document.querySelectorAll('.hl-part')].map((p) => `${p.dataset.part}@${Math.round(p.getBoundingClientRect().top)}`).join();
      for (let last = '', same = 0; same < 3; ) {
        await frame();
        const now = where();
        same = now === last ? same + 1 : 0;
        last = now;
      }
    });
    const flag = await s.exec(() => {
      const pane = document.querySelector('.doc-text').getBoundingClientRect();
      return [...document.querySelectorAll('.hl mark')].find((m) => {
        const r = m.getBoundingClientRect();
        return r.top > pane.top + 20 && r.bottom < pane.bottom - 20;
      }).dataset.flag;
    });
    // WebDriver's pointer is not the X server's: now and then a crossing event from the server puts
    // the page's pointer back where the X pointer sits, and the mark is left. Then the mark is pointed
    // at again; the row must be lit whenever it is drawn while its mark is.
    let row = null;
    for (let attempt = 0; attempt < 3 && !row?.markOn; attempt++) {
      await s.exec(() => (document.querySelector('.flags').scrollTop = 0));
      await s.hover(`.hl mark[data-flag="${flag}"]`);
      await s.waitFor((f) => document.querySelector(`.hl mark[data-flag="${f}"]`).classList.contains('on'), { args: [flag] });
      assert.equal(await s.exec((f) => document.querySelector(`.flags li[data-flag="${f}"]`), flag), null, 'its row is not drawn');
      row = await s.execAsync(async (f) => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const list = document.querySelector('.flags');
        for (let y = 0; y < list.scrollHeight; y += list.clientHeight / 2) {
          list.scrollTop = y;
          await frame();
          await frame();
          const li = document.querySelector(`.flags li[data-flag="${f}"]`);
          if (li) return { on: li.classList.contains('on'), markOn: document.querySelector(`.hl mark[data-flag="${f}"]`).classList.contains('on') };
        }
        return null;
      }, flag);
      assert.ok(row, 'the row is drawn once scrolled to');
    }
    assert.ok(row.markOn, 'the mark stays pointed at while the list scrolls');
    assert.ok(row.on, 'the row is lit when drawn');
    assert.deepEqual(await pageErrors(s), []);
  } finally {
    await s.close();
  }
});
