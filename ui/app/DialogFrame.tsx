import { useEffect, useRef, useState, type ReactNode } from 'react';
import { keepFocusInside } from './focusTrap';

export interface DialogFrameProps {
  className: string;
  label?: string;
  onClose: () => void;
  children: ReactNode;
}

// A modal dialog over a dimmed backdrop: a click on the backdrop closes it, a click inside does not.
// While it is open the keyboard focus stays inside it; on closing, focus returns where it was.
export function DialogFrame({ className, label, onClose, children }: DialogFrameProps) {
  const box = useRef<HTMLDivElement>(null);
  // Taken while rendering, before a control inside the dialog takes focus by itself.
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    if (!el.contains(document.activeElement)) el.focus();
    const onKeyDown = (e: KeyboardEvent) => keepFocusInside(el, e);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      const focus = document.activeElement;
      if (before?.isConnected && (focus === null || focus === document.body || el.contains(focus))) before.focus();
    };
  }, [before]);
  return (
    <div className="about-backdrop" onClick={onClose}>
      <div
        ref={box}
        className={className}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
