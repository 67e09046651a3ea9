export interface SamplesDialogProps {
  onClose: () => void;
}

// Placeholder shell until saved samples land.
export function SamplesDialog({ onClose }: SamplesDialogProps) {
  return (
    <div className="about-backdrop" onClick={onClose}>
      <div className="about-dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="btn" onClick={onClose}>Close</button>
      </div>
    </div>
  );
}
