// Keeps the keyboard focus inside a modal dialog: Tab past the last control comes back to the
// first, Shift+Tab before the first goes to the last. Only the topmost open dialog does this.

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[hidden], [inert]'));
}

function isTopmost(box: HTMLElement): boolean {
  const open = document.querySelectorAll('[aria-modal="true"]');
  return open[open.length - 1] === box;
}

// WebKitGTK reports Shift+Tab with the key "Unidentified" (the keyboard's ISO_Left_Tab); its code
// still names the Tab key.
function isTab(e: KeyboardEvent): boolean {
  return e.key === 'Tab' || e.code === 'Tab';
}

export function keepFocusInside(box: HTMLElement, e: KeyboardEvent): void {
  if (!isTab(e) || e.altKey || e.ctrlKey || e.metaKey || !isTopmost(box)) return;
  const items = focusables(box);
  const active = document.activeElement;
  if (items.length === 0) {
    e.preventDefault();
    box.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  if (!box.contains(active)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  } else if (e.shiftKey && (active === first || active === box)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}
