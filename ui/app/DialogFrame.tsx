import type { ReactNode } from 'react';

export interface DialogFrameProps {
  className: string;
  label?: string;
  onClose: () => void;
  children: ReactNode;
}

// A modal dialog over a dimmed backdrop: a click on the backdrop closes it, a click inside does not.
export function DialogFrame({ className, label, onClose, children }: DialogFrameProps) {
  return (
    <div className="about-backdrop" onClick={onClose}>
      <div className={className} role="dialog" aria-modal="true" aria-label={label} onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}
