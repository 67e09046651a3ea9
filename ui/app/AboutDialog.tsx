import { isInApp, openExternal } from './bridge';
import { useEscape } from './useEscape';
import { DialogFrame } from './DialogFrame';

export const APP_NAME = 'Brivel';
export const APP_VERSION = '0.6.0';
export const MAKER_LINE = 'Brivel is made by Ardonix.';
export const COPYRIGHT_LINE = '© 2026 Ardonix. All rights reserved.';
export const FAMILY_LINE = 'Brivel is part of the Morvane™ family of writing tools.';
export const SITE_TEXT = 'ardonix.example.com';
export const SITE_URL = 'https://ardonix.example.com/';

export interface AboutDialogProps {
  onClose: () => void;
}

function openSite(): void {
  if (isInApp()) {
    openExternal(SITE_URL).catch(() => {});
  } else {
    window.open(SITE_URL, '_blank', 'noopener,noreferrer');
  }
}

export function Wordmark({ as: Tag = 'span' }: { as?: 'span' | 'h2' }) {
  return (
    <Tag className="wordmark">
      <span className="wm-bv">{APP_NAME.slice(0, 2)}</span>
      {APP_NAME.slice(2)}
    </Tag>
  );
}

export function AboutDialog({ onClose }: AboutDialogProps) {
  useEscape(onClose);
  return (
    <DialogFrame className="about-dialog" label={`About ${APP_NAME}`} onClose={onClose}>
      <img src="/brivel-icon.png" width={56} height={56} alt="" />
      <Wordmark as="h2" />
      <p className="muted">Version {APP_VERSION}</p>
      <p>{MAKER_LINE}</p>
      <p className="muted small">{COPYRIGHT_LINE}</p>
      <p className="muted small">{FAMILY_LINE}</p>
      <p>
        <button type="button" className="link-btn" onClick={openSite}>
          {SITE_TEXT}
        </button>
      </p>
      <p>
        <button type="button" className="btn" onClick={onClose} autoFocus>
          Close
        </button>
      </p>
    </DialogFrame>
  );
}
