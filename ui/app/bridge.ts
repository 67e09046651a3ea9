// Every piece of page code reaches the core through these functions. Outside the application (a
// plain browser) commands answer nothing and events never come.

type Ipc = typeof import('./ipc');

let ipcModule: Promise<Ipc> | undefined;
function ipc(): Promise<Ipc> {
  ipcModule ??= import('./ipc');
  return ipcModule;
}

export function isInApp(): boolean {
  return typeof window !== 'undefined' && window.__BRIVEL__ !== undefined && window.__BRIVEL__ !== null;
}

export async function callCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  if (!isInApp()) return undefined as T;
  const m = await ipc();
  return (await m.invoke(name, args ?? {})) as T;
}

export async function listenEvent<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  if (!isInApp()) return () => {};
  const m = await ipc();
  return m.listen(name, (payload) => handler(payload as T));
}

// Window-to-window event (the main window forwards manual readings to the gauge).
export async function emitToWindow(label: string, event: string, payload: unknown): Promise<void> {
  if (!isInApp()) return;
  const m = await ipc();
  m.emitTo(label, event, payload);
}

export async function openExternal(url: string): Promise<void> {
  if (!isInApp()) return;
  const m = await ipc();
  m.openUrl(url);
}

// The gauge's drag region: a press moves the window, a double press toggles maximising.
export async function startDragging(): Promise<void> {
  if (!isInApp()) return;
  const m = await ipc();
  m.startDragging();
}

export async function toggleMaximize(): Promise<void> {
  if (!isInApp()) return;
  const m = await ipc();
  m.toggleMaximize();
}
