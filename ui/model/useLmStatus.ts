import { useEffect, useState } from 'react';
import { callCommand, isInApp, listenEvent } from '../app/bridge';
import { DEMO_LM_STATUS } from './status';
import type { LmStatus } from './types';

export { DEMO_LM_STATUS };

// The latest model status for the main window: asked for once at mount, then replaced by every
// lm-status event. Answers and events are not ordered; whichever arrives last wins.
export function useLmStatus(demoModel: boolean): [LmStatus | null, (s: LmStatus | null) => void] {
  const [status, setStatus] = useState<LmStatus | null>(() => (demoModel && !isInApp() ? DEMO_LM_STATUS : null));
  useEffect(() => {
    let mounted = true;
    callCommand<LmStatus | null | undefined>('lm_status').then(
      (answer) => {
        if (mounted && answer) setStatus(answer);
      },
      () => {},
    );
    const off = listenEvent<LmStatus>('lm-status', (payload) => {
      if (mounted) setStatus(payload);
    });
    return () => {
      mounted = false;
      void off.then((unlisten) => unlisten());
    };
  }, []);
  return [status, setStatus];
}
