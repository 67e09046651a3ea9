// Copies from readings too long to be drawn whole, in WebKitGTK with real clicks and keys: whatever
// the selection's ends touch (a drawn part, a part no longer drawn, the start or end of the page),
// the copy holds exactly the selected stretch of the shown text; also when the page hears of the
// selection's changes only frames later, after the engine has drawn the parts they brought into view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KEY } from './driver.mjs';
import { openPage, pageErrors, withWebKit } from './harness.mjs';

let server;
let webkit;
withWebKit((s, w) => {
  server = s;
  webkit = w;
});

const END = '\uE010';
const HOME = '\uE011';

// Paragraphs of flagged sentences, each named by "paragraph N matters".
const flaggedText = (chars) => {
  const paras = [];
  for (let i = 0, n = 0; n < chars; i++) {
    const p =
      `In today's fast-paced world, it is important to note that paragraph ${i} matters.\r\nMoreover, we ensure alignment across teams, tools and goals. ` +
      'A plain sentence follows here with words enough to wrap across the width of the document pane at least once or twice. '.repeat((i % 3) + 1);
    paras.push(p);
    n += p.length + 4;
  }
  return paras.join('\r\n\r\n').trimEnd();
};
// Plain sentences that nothing flags, each line named by "Entry N:".
const plainText = (chars) => {
  const sentences = ['We walked to the harbour after lunch', 'The ferry was late again', 'Grandma made soup with leeks and barley', 'My brother fixed the fence on Sunday', 'It rained until the evening'];
  let t = '';
  for (let i = 0; t.length < chars; i++) t += `Entry ${i}: ${sentences[i % 5]}, and we counted ${i * 7} gulls.${i % 6 === 5 ? '\n\n' : ' '}`;
  return t.trimEnd();
};

const TEXTS = [
  { name: 'flagged, 301 kB', flagged: true, text: flaggedText(301_000) },
  { name: 'unflagged, 301 kB', flagged: false, text: plainText(301_000) },
  { name: 'flagged, 1 MB', flagged: true, text: flaggedText(1_000_000) },
  { name: 'unflagged, 1 MB', flagged: false, text: plainText(1_000_000) },
  { name: 'flagged, 5 MB', flagged: true, text: flaggedText(5_000_000) },
  { name: 'unflagged, 5 MB', flagged: false, text: plainText(5_000_000) },
];

// A reader's word that names its paragraph or line; unique in its text.
const marker = (flagged, i) => (flagged ? `paragraph ${i} matters` : `Entry ${i}:`);

const pointer = (actions) => ({ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions });
const press = (p) => [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: p.x, y: p.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];

async function click(s, p) {
  await s.wd('POST', '/actions', { actions: [pointer(press(p))] });
}
async function shiftClick(s, p) {
  const pause = { type: 'pause', duration: 0 };
  await s.wd('POST', '/actions', {
    actions: [
      { type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: KEY.Shift }, pause, pause, pause, { type: 'keyUp', value: KEY.Shift }] },
      pointer([pause, ...press(p), pause]),
    ],
  });
}

// Selects the word under a point with a click before its first letter and a Shift+click after its
// last (keys extend only a selection, not a caret); the selection must then hold the word. A
// double-click would do it too, but under load its two clicks may come too far apart in time.
async function selectWord(s, p) {
  const ends = await s.exec(
    (x, y) => {
      const at = document.caretRangeFromPoint(x, y);
      const node = at.startContainer;
      let a = at.startOffset;
      let b = at.startOffset;
      while (a > 0 && /\w/.test(node.data[a - 1])) a--;
      while (b < node.length && /\w/.test(node.data[b])) b++;
      const box = (i) => {
        const r = document.createRange();
        r.setStart(node, i);
        r.setEnd(node, i + 1);
        return [...r.getClientRects()].at(-1);
      };
      const first = box(a);
      const last = box(b - 1);
      return { word: node.data.slice(a, b), from: { x: Math.round(first.left + 1), y: Math.round(first.top + first.height / 2) }, to: { x: Math.round(last.right - 1), y: Math.round(last.top + last.height / 2) } };
    },
    p.x,
    p.y,
  );
  await click(s, ends.from);
  await shiftClick(s, ends.to);
  assert.equal(await s.exec(() => getSelection().toString()), ends.word, 'the word is selected');
}

// Presses the keys together and lets them go, as a user types a shortcut.
async function shortcut(s, ...keys) {
  await s.wd('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))] }],
  });
}

// Makes the page hear of selection changes `window.__selectionHeld` frames late (none at first), as
// a busy engine may tell it only after drawing what the change brought into view. Wraps the
// listeners the page adds from now on; run before the reading is shown.
const holdSelectionEvents = (s) =>
  s.exec(() => {
    window.__selectionHeld = 0;
    const held = new WeakMap();
    const add = Document.prototype.addEventListener;
    const remove = Document.prototype.removeEventListener;
    Document.prototype.addEventListener = function (type, listener, options) {
      if (type === 'selectionchange' && typeof listener === 'function') {
        const late = function (e) {
          let frames = window.__selectionHeld;
          if (frames === 0) return listener.call(this, e);
          const step = () => (--frames > 0 ? requestAnimationFrame(step) : listener.call(this, e));
          requestAnimationFrame(step);
        };
        held.set(listener, late);
        return add.call(this, type, late, options);
      }
      return add.call(this, type, listener, options);
    };
    Document.prototype.removeEventListener = function (type, listener, options) {
      return remove.call(this, type, held.get(listener) ?? listener, options);
    };
  });

// The clipboard's text, read through a paste the page is allowed to make.
const clipboard = (s) =>
  s.exec(() => {
    let got = null;
    const grab = (e) => {
      got = e.clipboardData.getData('text/plain');
      e.preventDefault();
    };
    document.addEventListener('paste', grab, true);
    document.execCommand('paste');
    document.removeEventListener('paste', grab, true);
    return got;
  });

// Puts a known text on the clipboard, past the page's own copy handling, and clears the selection.
const resetClipboard = (s) =>
  s.exec(() => {
    const put = (e) => {
      e.clipboardData.setData('text/plain', 'nothing copied yet');
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('copy', put, true);
    document.execCommand('copy');
    window.removeEventListener('copy', put, true);
    getSelection().removeAllRanges();
  });

async function copied(s) {
  await s.chord(KEY.Control, 'c');
  let got = await clipboard(s);
  for (let i = 0; i < 40 && got === 'nothing copied yet'; i++) {
    await new Promise((r) => setTimeout(r, 50));
    got = await clipboard(s);
  }
  assert.notEqual(got, 'nothing copied yet', 'Ctrl+C copied something');
  return got;
}

// Scrolls the text's pane to `top` and waits until the parts drawn there have settled.
const scrollTo = (s, top) =>
  s.execAsync(async (y) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const pane = document.querySelector('.doc-text');
    const where = () => [...document.querySelectorAll('.hl-part')].map((p) => `${p.dataset.part}@${Math.round(p.getBoundingClientRect().top)}`).join();
    for (let last = '', same = 0; same < 3; ) {
      pane.scrollTop = y;
      await frame();
      const now = where();
      same = now === last ? same + 1 : 0;
      last = now;
    }
  }, top);

// The drawn markers in the pane's view: their number, the part that holds them, and a point on
// `at` (an offset into the marker).
const markersInView = (s, flagged, at) =>
  s.exec(
    (flagged, at) => {
      const pane = document.querySelector('.doc-text').getBoundingClientRect();
      const re = flagged ? /paragraph (\d+) matters/g : /Entry (\d+):/g;
      const out = [];
      for (const part of document.querySelectorAll('.hl-part')) {
        const walker = document.createTreeWalker(part, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const m of node.nodeValue.matchAll(re)) {
            const r = document.createRange();
            r.setStart(node, m.index + at);
            r.setEnd(node, m.index + at + 1);
            const box = r.getClientRects()[0];
            if (!box || box.top < pane.top + 5 || box.bottom > pane.bottom - 5) continue;
            out.push({ n: Number(m[1]), part: Number(part.dataset.part), x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) });
          }
        }
      }
      return out;
    },
    flagged,
    at,
  );

// Where part `k` begins in the pane's scrolled content; the pane moves down until it is drawn.
async function partTop(s, k) {
  for (;;) {
    const top = await s.exec((k) => {
      const pane = document.querySelector('.doc-text');
      const part = document.querySelector(`.hl-part[data-part="${k}"]`);
      return part ? pane.scrollTop + part.getBoundingClientRect().top - pane.getBoundingClientRect().top : null;
    }, k);
    if (top !== null) return top;
    await scrollTo(s, (await s.exec(() => document.querySelector('.doc-text').scrollTop)) + 300);
  }
}

const drawnParts = (s) => s.exec(() => [...document.querySelectorAll('.hl-part')].map((p) => Number(p.dataset.part)));

// Where in the shown text the copy lies: `pasted` must be one stretch of it that begins inside the
// marker `from` and ends inside the marker `to`.
function assertStretch(shown, pasted, flagged, from, to) {
  const a0 = shown.indexOf(marker(flagged, from));
  const b0 = shown.indexOf(marker(flagged, to));
  let a = -1;
  for (let i = a0; i <= a0 + marker(flagged, from).length && a < 0; i++) if (shown.startsWith(pasted, i)) a = i;
  assert.ok(a >= 0, `the copy (${pasted.length} characters, "${pasted.slice(0, 40)}…") begins inside "${marker(flagged, from)}"`);
  const b = a + pasted.length;
  assert.ok(b >= b0 && b <= b0 + marker(flagged, to).length, `the copy ends inside "${marker(flagged, to)}" (at ${b}, marker at ${b0})`);
}

const ACTIONS = [
  {
    name: 'Ctrl+A',
    async run(s, { flagged }, shown) {
      await s.click('.doc-head p');
      await s.chord(KEY.Control, 'a');
      const pasted = await copied(s);
      const at = pasted.indexOf(shown);
      assert.ok(at >= 0, `the copy holds the whole text (${pasted.length} characters pasted of ${shown.length})`);
      const after = pasted.slice(at + shown.length);
      if (flagged) assert.match(after, /^\n*(strong|watch)/i, 'followed by the flag list');
      else assert.equal(after, '', 'with nothing after it');
    },
  },
  {
    name: 'a selection across a scroll',
    async run(s, { flagged }) {
      const [first] = (await markersInView(s, flagged, 3)).slice(2);
      await click(s, first);
      const pane = await s.exec(() => document.querySelector('.doc-text').clientHeight);
      await scrollTo(s, 12 * pane);
      const [last] = (await markersInView(s, flagged, 3)).slice(1);
      await shiftClick(s, last);
      assert.ok(!(await drawnParts(s)).includes(first.part), 'the part holding the start is no longer drawn');
      return [first.n, last.n];
    },
  },
  {
    name: 'a selection starting in a part no longer drawn',
    async run(s, { flagged }) {
      // Two markers on either side of a part's end, selected in one view; then the view moves on
      // until the first part is no longer drawn while the second still is.
      const height = await s.exec(() => document.querySelector('.doc-text').clientHeight);
      await scrollTo(s, (await partTop(s, 3)) - height / 2);
      const seen = await markersInView(s, flagged, 3);
      const first = seen.filter((m) => m.part === 2).at(-1);
      const last = seen.find((m) => m.part === 3);
      assert.ok(first && last, `markers on both sides of a part's end in view: ${JSON.stringify(seen)}`);
      await click(s, first);
      await shiftClick(s, last);
      await scrollTo(s, (await partTop(s, 4)) + 10);
      const drawn = await drawnParts(s);
      assert.ok(!drawn.includes(2) && drawn.includes(3), `the start's part is no longer drawn, the end's is: ${drawn}`);
      return [first.n, last.n];
    },
  },
  {
    name: 'a selection ending after the text',
    async run(s, { flagged }, shown) {
      // A word selected ("matters" or "Entry"), then the selection taken to the page's end.
      const [word] = (await markersInView(s, flagged, flagged ? 16 : 2)).slice(1);
      await selectWord(s, word);
      await shortcut(s, KEY.Control, KEY.Shift, END);
      const pasted = await copied(s);
      const from = shown.indexOf(marker(flagged, word.n)) + (flagged ? marker(flagged, word.n).length - 7 : 0);
      if (flagged) {
        assert.ok(pasted.startsWith(shown.slice(from)), `the copy holds the text from the word to its end (${pasted.length} characters pasted: ${JSON.stringify(pasted.slice(0, 60))}, text ${JSON.stringify(shown.slice(from, from + 60))})`);
        assert.match(pasted.slice(shown.length - from), /^\n*(strong|watch)/i, 'followed by the flag list');
      } else {
        assert.equal(pasted.length, shown.length - from, 'the copy holds the text from the word to its end');
        assert.ok(pasted === shown.slice(from), 'and only that');
      }
    },
  },
  {
    name: 'a selection from far down to the start of the page (Ctrl+Shift+Home)',
    async run(s, { flagged }, shown) {
      // A word selected where the text's first parts are no longer drawn ("matters" or "Entry"),
      // then the selection taken to the page's start: the page's head, then the text up to the
      // word.
      await scrollTo(s, 12 * (await s.exec(() => document.querySelector('.doc-text').clientHeight)));
      const [word] = (await markersInView(s, flagged, flagged ? 16 : 2)).slice(1);
      await selectWord(s, word);
      await shortcut(s, KEY.Control, KEY.Shift, HOME);
      const pasted = await copied(s);
      // The selection's anchor stays at the word's start.
      const to = shown.indexOf(marker(flagged, word.n)) + (flagged ? marker(flagged, word.n).length - 7 : 0);
      const head = pasted.slice(0, Math.max(0, pasted.length - to));
      assert.ok(pasted.endsWith(shown.slice(0, to)), `the copy ends with the text from its start to the word (${pasted.length} characters pasted, ${to} expected after the page's head: ${JSON.stringify(pasted.slice(-60))})`);
      assert.ok(head.includes('long.txt') && !head.includes(shown.slice(0, 30)), `after the page's head: ${JSON.stringify(head.slice(-200))}`);
    },
  },
  {
    name: 'a selection to the end of the last line (Shift+End)',
    async run(s, _reading, shown) {
      // A word of the last line selected, then Shift+End: the copy holds the text from the word to
      // its end.
      await scrollTo(s, 1e9);
      const spot = await s.exec(() => {
        const parts = document.querySelectorAll('.hl-part');
        const walker = document.createTreeWalker(parts[parts.length - 1], NodeFilter.SHOW_TEXT);
        let last = null;
        for (let node = walker.nextNode(); node; node = walker.nextNode()) last = node;
        const box = (i) => {
          const r = document.createRange();
          r.setStart(last, i);
          r.setEnd(last, i + 1);
          // The last box: a character that begins a wrapped line also has an empty one at the end
          // of the line before.
          return [...r.getClientRects()].at(-1);
        };
        const end = box(last.length - 1);
        // The first letter of a word on the last line, up to 60 characters before the end.
        let spot = null;
        for (let back = 2; back < 60; back++) {
          const i = last.length - back;
          const b = box(i);
          if (!b || Math.abs(b.top - end.top) >= 2) break;
          if (/\w/.test(last.data[i]) && last.data[i - 1] === ' ') spot = { back, x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
        }
        return spot;
      });
      assert.ok(spot, 'a word on the last line found');
      await selectWord(s, spot);
      await shortcut(s, KEY.Shift, END);
      const pasted = await copied(s);
      assert.equal(pasted, shown.slice(shown.length - spot.back), 'the copy holds the text from the word to its end');
    },
  },
];

// Each row runs as the page hears of selection changes at once, and again as it hears of them
// three frames late.
const PASSES = [
  { name: '', held: 0 },
  { name: ', selection events held back', held: 3 },
];

for (const reading of TEXTS) {
  test(`a reading ${reading.name}: each copy holds exactly what was selected`, async (t) => {
    const s = await webkit.newSession({ width: 1100, height: 760 });
    try {
      await s.wd('POST', '/timeouts', { script: 300_000 });
      await openPage(s, server.origin, '/app.html');
      await holdSelectionEvents(s);
      // The page listens for drops once its bridge module has loaded, after its first frame.
      await s.waitFor(() => window.__listening.includes('dropped-text'));
      await s.exec((text) => window.__emit('dropped-text', { kind: 'text', text, label: 'long.txt', drop: 1 }), reading.text);
      await s.waitFor(() => document.querySelector('.doc-head p')?.textContent === 'long.txt' && document.querySelector('.hl-part') !== null, { timeout: 120_000 });
      const count = await s.exec(() => document.querySelectorAll('.doc-head p')[1].textContent);
      assert.equal(count === '0 flagged sentences', !reading.flagged, count);
      const shown = reading.text.replace(/\r\n?/g, '\n');
      for (const pass of PASSES) {
        for (const action of ACTIONS) {
          await t.test(`${action.name}${pass.name}`, async () => {
            await s.exec((frames) => {
              window.__selectionHeld = frames;
            }, pass.held);
            await resetClipboard(s);
            await scrollTo(s, 0);
            const ends = await action.run(s, reading, shown);
            if (ends) assertStretch(shown, await copied(s), reading.flagged, ...ends);
          });
        }
      }
      assert.deepEqual(await pageErrors(s), []);
    } finally {
      await s.close();
    }
  });
}
