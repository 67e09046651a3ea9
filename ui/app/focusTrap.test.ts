// @vitest-environment jsdom
import { beforeEach, describe, expect, test } from 'vitest';
import { keepFocusInside } from './focusTrap';

// WebKitGTK sends Shift+Tab as key "Unidentified" with the code "Tab".
function press(shiftKey: boolean): KeyboardEvent {
  return new KeyboardEvent('keydown', { key: shiftKey ? 'Unidentified' : 'Tab', code: 'Tab', shiftKey, cancelable: true });
}

describe('keepFocusInside', () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <button id="opener">About</button>
      <div id="lower" aria-modal="true" tabindex="-1"><button id="l1">One</button></div>
      <div id="box" aria-modal="true" tabindex="-1">
        <button id="first">First</button><button id="off" disabled>Off</button>
        <input id="mid"><button id="last">Last</button>
      </div>`;
  });

  test.each([
    { name: 'Tab on the last control goes to the first', from: 'last', shift: false, to: 'first', prevented: true },
    { name: 'Shift+Tab on the first control goes to the last', from: 'first', shift: true, to: 'last', prevented: true },
    { name: 'Shift+Tab on the box itself goes to the last', from: 'box', shift: true, to: 'last', prevented: true },
    { name: 'Tab from outside comes to the first', from: 'opener', shift: false, to: 'first', prevented: true },
    { name: 'Shift+Tab from outside comes to the last', from: 'opener', shift: true, to: 'last', prevented: true },
    { name: 'Tab in the middle is left to the browser', from: 'first', shift: false, to: 'first', prevented: false },
  ])('$name', ({ from, shift, to, prevented }) => {
    const box = document.getElementById('box')!;
    document.getElementById(from)!.focus();
    const e = press(shift);
    keepFocusInside(box, e);
    expect(document.activeElement?.id).toBe(to);
    expect(e.defaultPrevented).toBe(prevented);
  });

  test('a dialog under another one leaves the keys alone', () => {
    const lower = document.getElementById('lower')!;
    document.getElementById('l1')!.focus();
    const e = press(false);
    keepFocusInside(lower, e);
    expect(e.defaultPrevented).toBe(false);
  });

  test('a dialog without controls keeps focus on itself', () => {
    const box = document.getElementById('box')!;
    box.innerHTML = '<p>Nothing to press</p>';
    document.getElementById('opener')!.focus();
    const e = press(false);
    keepFocusInside(box, e);
    expect(document.activeElement).toBe(box);
    expect(e.defaultPrevented).toBe(true);
  });
});
