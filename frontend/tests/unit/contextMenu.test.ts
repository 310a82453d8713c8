import { describe, expect, it } from 'vitest';

import { installContextMenuRule } from '../../src/frame/contextMenu';

function menuRequest(target: EventTarget): boolean {
  const e = new MouseEvent('contextmenu', { cancelable: true });
  target.dispatchEvent(e);
  return e.defaultPrevented;
}

describe('context-menu rule', () => {
  it('refuses the menu in the packaged page unless allowed at the moment of the request', () => {
    const target = new EventTarget();
    let allowed = false;
    installContextMenuRule(() => allowed, { protocol: 'brenvik:' }, target);
    expect(menuRequest(target)).toBe(true);
    allowed = true;
    expect(menuRequest(target)).toBe(false);
  });

  it('leaves a page from a development server alone', () => {
    const target = new EventTarget();
    installContextMenuRule(() => false, { protocol: 'http:' }, target);
    expect(menuRequest(target)).toBe(false);
  });
});
