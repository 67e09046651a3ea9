import type { LmStatus } from './types';

export interface ModelDialogProps {
  onClose: () => void;
  status: LmStatus | null;
  setStatus: (s: LmStatus | null) => void;
}

// Placeholder shell until the model management lands.
export function ModelDialog({ onClose }: ModelDialogProps) {
  return (
    <div className="about-backdrop" onClick={onClose}>
      <div className="about-dialog model-dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h2>Local model check</h2>
        <p>
          <button type="button" className="btn" onClick={onClose}>Close</button>
        </p>
      </div>
    </div>
  );
}
