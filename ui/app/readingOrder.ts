// Which reading a view may show. Long texts are scored on a worker and short ones on the page's
// thread, so a text scored later can finish first. A view therefore shows a finished reading only
// when no reading of a text started after it is already shown: the newest started text wins, and
// texts that finish in the order they started are each shown in turn.

// Called when a scoring starts; the check it returns is called once the reading is ready and says
// whether the view may show it (and, when it may, counts it as shown).
export type StartScoring = () => () => boolean;

// One per view, so that the main window, its tray band and the gauge each follow the rule.
export function newestStartedWins(): StartScoring {
  let started = 0;
  let shown = 0;
  return () => {
    const mine = ++started;
    return () => {
      if (mine < shown) return false;
      shown = mine;
      return true;
    };
  };
}
