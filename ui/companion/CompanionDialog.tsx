import { useEffect, useState } from 'react';
import { callCommand, isInApp } from '../app/bridge';
import { DialogFrame } from '../app/DialogFrame';

export interface CompanionDialogProps {
  onClose: () => void;
}

interface ExtInfo {
  port: number;
  token: string;
}

function isExtInfo(value: unknown): value is ExtInfo {
  return typeof value === 'object' && value !== null && typeof (value as ExtInfo).token === 'string';
}

// How to load the browser companion, and the pairing code to paste into its options. Each opening
// asks for the code again and starts with "Copy".
export function CompanionDialog({ onClose }: CompanionDialogProps) {
  const [token, setToken] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let open = true;
    callCommand<unknown>('ext_info')
      .then((info) => {
        if (open && isExtInfo(info)) setToken(info.token);
      })
      .catch(() => {});
    return () => {
      open = false;
    };
  }, []);

  const copy = () => {
    if (token === null) return;
    // "Copied" only once the clipboard holds the code: a stale clipboard would make pairing fail.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(token))
      .then(() => setCopied(true))
      .catch(() => {});
  };

  const codeText = token ?? (isInApp() ? '\u2026' : '(shown in the app)');

  return (
    <DialogFrame className="about-dialog ext-dialog" onClose={onClose}>
      <h2>Chrome companion</h2>
      <p className="small">
        Lets Brivel read Gmail, Outlook on the web, LinkedIn and other pages in Chrome. Text goes only to this device
        (127.0.0.1), never to the internet.
      </p>
      <ol className="small">
        <li>
          Open <code>chrome://extensions</code> and turn on Developer mode.
        </li>
        <li>
          Click Load unpacked and pick the <code>Brivel Chrome Extension</code> folder.
        </li>
        <li>Open the extension's options and paste this pairing code:</li>
      </ol>
      <div className="token-row">
        <code className="token">{codeText}</code>
        <button type="button" className="btn" disabled={token === null} onClick={copy}>
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <button type="button" className="btn" onClick={onClose}>
        Close
      </button>
    </DialogFrame>
  );
}
