import { afterEach, describe, expect, test, vi } from 'vitest';
import { callCommand, emitToWindow, isInApp, listenEvent, startDragging, toggleMaximize } from './bridge';

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('outside the application', () => {
  test('commands resolve to nothing and listeners never fire', async () => {
    (globalThis as { window?: unknown }).window = {};
    expect(isInApp()).toBe(false);
    await expect(callCommand('lm_status')).resolves.toBeUndefined();
    await expect(startDragging()).resolves.toBeUndefined();
    await expect(toggleMaximize()).resolves.toBeUndefined();
    const off = await listenEvent('front-text', () => {
      throw new Error('never');
    });
    expect(off()).toBeUndefined();
  });
});

describe('inside the application', () => {
  test('commands go through the injected bridge with an empty object by default', async () => {
    const invoke = vi.fn(async (name: string) => (name === 'ax_trusted' ? true : Promise.reject('bad band')));
    const unlisten = vi.fn();
    const emitTo = vi.fn();
    (globalThis as { window?: unknown }).window = {
      __BRIVEL__: { invoke, listen: vi.fn(() => 7), unlisten, emitTo, openUrl: vi.fn() },
    };
    expect(isInApp()).toBe(true);
    await expect(callCommand('ax_trusted')).resolves.toBe(true);
    expect(invoke).toHaveBeenCalledWith('ax_trusted', {});
    await expect(callCommand('set_band', { band: 1 })).rejects.toBe('bad band');
    const off = await listenEvent('lm-status', () => {});
    off();
    expect(unlisten).toHaveBeenCalledWith(7);
    await emitToWindow('gauge', 'manual-score', { a: 1 });
    expect(emitTo).toHaveBeenCalledWith('gauge', 'manual-score', { a: 1 });
  });

  test('the drag region moves the window and toggles maximising', async () => {
    const startDragging_ = vi.fn();
    const toggleMaximize_ = vi.fn();
    (globalThis as { window?: unknown }).window = {
      __BRIVEL__: { invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn(), emitTo: vi.fn(), openUrl: vi.fn(),
        startDragging: startDragging_, toggleMaximize: toggleMaximize_ },
    };
    await startDragging();
    expect(startDragging_).toHaveBeenCalledOnce();
    expect(toggleMaximize_).not.toHaveBeenCalled();
    await toggleMaximize();
    expect(toggleMaximize_).toHaveBeenCalledOnce();
  });
});
