import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { Modal } from '../../src/screens/shared/Modal';

afterEach(cleanup);

// A page with a button behind the dialogs, one dialog that can open a second.
function Page() {
  const [first, setFirst] = useState(false);
  const [second, setSecond] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setFirst(true)}>
        Open first
      </button>
      {first && (
        <Modal onClose={() => setFirst(false)} width="20rem" label="First">
          <button type="button">First A</button>
          <button type="button" onClick={() => setSecond(true)}>
            Open second
          </button>
        </Modal>
      )}
      {second && (
        <Modal onClose={() => setSecond(false)} width="20rem" label="Second">
          <button type="button">Second A</button>
        </Modal>
      )}
    </>
  );
}

const focused = () => document.activeElement?.textContent;

describe('a dialog over a dialog', () => {
  it('holds the focus in the newest one and hands it back in order', () => {
    render(<Page />);
    const opener = screen.getByRole('button', { name: 'Open first' });
    opener.focus();
    fireEvent.click(opener);
    expect(focused()).toBe('First A');
    const openSecond = screen.getByRole('button', { name: 'Open second' });
    openSecond.focus();
    fireEvent.click(openSecond);
    expect(focused()).toBe('Second A');
    // Focus pushed at the first dialog goes back to the newest one, once.
    screen.getByRole('button', { name: 'First A' }).focus();
    expect(focused()).toBe('Second A');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(focused()).toBe('Second A');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Second' })).toBeNull();
    expect(focused()).toBe('Open second');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(focused()).toBe('Open first');
  });

  it('keeps a key from a focus lost to the page for the dialog: Escape closes, Tab comes back', () => {
    render(<Page />);
    fireEvent.click(screen.getByRole('button', { name: 'Open first' }));
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(focused()).toBe('First A');
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
