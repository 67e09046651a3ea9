export interface CompanionDialogProps {
  onClose: () => void;
}

// Placeholder shell until the companion dialog lands.
export function CompanionDialog({ onClose }: CompanionDialogProps) {
  return (
    <div className="about-backdrop" onClick={onClose}>
      <div className="about-dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="btn" onClick={onClose}>Close</button>
      </div>
    </div>
  );
}
