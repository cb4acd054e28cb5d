import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createShortcutHandler, isTextEntry } from '../../src/page/shortcuts.js';
import { createPageState } from '../../src/page/page-state.js';
import { press } from '../support/queue-page.js';

function setup() {
  document.body.innerHTML = `
    <textarea id="wish-feature-input"></textarea><input id="phone" type="text" />
    <input id="check" type="checkbox" /><div id="editable" contenteditable="true"><span id="inner">x</span></div>
    <button id="plain">按钮</button>`;
  const services = {
    files: { openNativeFileDialog: vi.fn() },
    outputs: { print: vi.fn(), exportTable: vi.fn() },
    wish: { isOpen: vi.fn(() => true), closeWishModal: vi.fn() },
  };
  const ctx = { state: createPageState(), services };
  const handler = createShortcutHandler({ state: ctx.state, ...services });
  window.addEventListener('keydown', handler);
  return { ctx, services, remove: () => window.removeEventListener('keydown', handler) };
}

describe('keyboard shortcuts', () => {
  let env;
  beforeEach(() => {
    env?.remove();
    env = setup();
  });

  it.each([
    [{ key: 'o', ctrlKey: true }, 'files', 'openNativeFileDialog'],
    [{ key: 'O', ctrlKey: true, shiftKey: true }, 'files', 'openNativeFileDialog'],
    [{ key: 'o', metaKey: true }, 'files', 'openNativeFileDialog'],
    [{ key: 'p', ctrlKey: true }, 'outputs', 'print'],
    [{ key: 'P', metaKey: true }, 'outputs', 'print'],
    [{ key: 'e', ctrlKey: true }, 'outputs', 'exportTable'],
    [{ key: 'E', ctrlKey: true }, 'outputs', 'exportTable'],
  ])('%j runs %s.%s and suppresses the web view', (init, service, method) => {
    const button = document.getElementById('plain');
    button.focus();
    const event = press(init, button);
    expect(env.services[service][method]).toHaveBeenCalledTimes(1);
    expect(event.defaultPrevented).toBe(true);
  });

  it.each([['wish-feature-input'], ['phone'], ['inner']])(
    'Ctrl+P with the focus in %s neither prints nor reaches the web view',
    (id) => {
      const target = document.getElementById(id);
      if (id === 'inner') document.getElementById('editable').focus();
      else target.focus();
      const event = press({ key: 'p', ctrlKey: true }, target);
      expect(env.services.outputs.print).not.toHaveBeenCalled();
      expect(event.defaultPrevented).toBe(true);
    },
  );

  it('leaves other keys alone', () => {
    const event = press({ key: 's', ctrlKey: true });
    const plainP = press({ key: 'p' });
    expect(event.defaultPrevented).toBe(false);
    expect(plainP.defaultPrevented).toBe(false);
    expect(env.services.outputs.print).not.toHaveBeenCalled();
  });

  it('Escape closes the wish dialog only when it is open', () => {
    press({ key: 'Escape' });
    expect(env.services.wish.closeWishModal).toHaveBeenCalledTimes(1);
    env.services.wish.isOpen.mockReturnValue(false);
    press({ key: 'Escape' });
    expect(env.services.wish.closeWishModal).toHaveBeenCalledTimes(1);
  });

  it('handles no key at all while an update runs, Escape included', () => {
    env.ctx.state.updater.updating = true;
    const events = ['o', 'p', 'e'].map((key) => press({ key, ctrlKey: true }));
    press({ key: 'Escape' });
    expect(events.map((e) => e.defaultPrevented)).toEqual([false, false, false]);
    for (const fn of [
      env.services.files.openNativeFileDialog,
      env.services.outputs.print,
      env.services.outputs.exportTable,
      env.services.wish.closeWishModal,
    ]) {
      expect(fn).not.toHaveBeenCalled();
    }
  });
});

describe('isTextEntry', () => {
  it('tells text fields from other controls', () => {
    setup().remove();
    const byId = (id) => document.getElementById(id);
    expect(isTextEntry(byId('wish-feature-input'))).toBe(true);
    expect(isTextEntry(byId('phone'))).toBe(true);
    expect(isTextEntry(byId('inner'))).toBe(true);
    expect(isTextEntry(byId('check'))).toBe(false);
    expect(isTextEntry(byId('plain'))).toBe(false);
    expect(isTextEntry(null)).toBe(false);
  });
});
