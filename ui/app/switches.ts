// The page address's query switches, read once when the script starts.
export interface Switches {
  view: string | null;
  demo: string | null;
  samples: boolean;
  why: boolean;
  wrong: boolean;
  model: boolean;
}

// Presence switches count by their key alone, whatever their value.
export function readSwitches(search: string): Switches {
  const q = new URLSearchParams(search);
  return {
    view: q.get('view'),
    demo: q.get('demo'),
    samples: q.has('samples'),
    why: q.has('why'),
    wrong: q.has('wrong'),
    model: q.has('model'),
  };
}
