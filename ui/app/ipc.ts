// The core's side of the page interface. The application injects `window.__BRIVEL__` into its own
// pages (top frame only) before any page script runs; this module is loaded only inside the application.

export interface InjectedBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
  emitTo(label: string, event: string, payload: unknown): void;
  openUrl(url: string): void;
  startDragging(): void;
  toggleMaximize(): void;
}

declare global {
  interface Window {
    __BRIVEL__?: InjectedBridge;
  }
}

function injected(): InjectedBridge {
  const bridge = window.__BRIVEL__;
  if (!bridge) throw new Error('not inside the application');
  return bridge;
}

export function invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  return injected().invoke(name, args);
}

export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = injected();
  const id = bridge.listen(event, handler);
  return () => bridge.unlisten(id);
}

export function emitTo(label: string, event: string, payload: unknown): void {
  injected().emitTo(label, event, payload);
}

export function openUrl(url: string): void {
  injected().openUrl(url);
}

export function startDragging(): void {
  injected().startDragging();
}

export function toggleMaximize(): void {
  injected().toggleMaximize();
}
