import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { focusWhenLost, keepInView, revealDelta, useFocusAfterBusy } from '../../src/lib/focus';
import { Modal } from '../../src/screens/shared/Modal';

afterEach(cleanup);

const focused = () => document.activeElement?.textContent;

describe("a dialog's Tab loop", () => {
  // The Remove button of a saved exclusion stood hidden in the loop: the focus
  // could not land on it and Tab stayed where it was.
  function Dialog({ late }: { late: boolean }) {
    return (
      <Modal onClose={() => {}} width="20rem" label="D">
        <button type="button">A</button>
        <button type="button" style={{ visibility: 'hidden' }}>
          Hidden
        </button>
        <div style={{ display: 'none' }}>
          <button type="button">Undrawn</button>
        </div>
        {late && <button type="button">Late</button>}
        <button type="button">B</button>
      </Modal>
    );
  }

  it('passes over hidden and undrawn controls both ways', () => {
    render(<Dialog late={false} />);
    expect(focused()).toBe('A');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(focused()).toBe('B');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(focused()).toBe('A');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(focused()).toBe('B');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(focused()).toBe('A');
  });

  it('takes in a control that came after the dialog opened', () => {
    const { rerender } = render(<Dialog late={false} />);
    rerender(<Dialog late />);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(focused()).toBe('Late');
  });
});

describe('revealDelta', () => {
  it.each([
    ['inside the band', 100, 140, 80, 500, 0],
    ['under the top bar', 60, 100, 80, 500, -20],
    ['under the bottom bar', 480, 540, 80, 500, 40],
    ['taller than the band: its top shown', 200, 900, 80, 500, 120],
  ])('%s', (_what, top, bottom, bandTop, bandBottom, delta) => {
    expect(revealDelta(top, bottom, bandTop, bandBottom)).toBe(delta);
  });
});

describe('keepInView', () => {
  const box = (el: Element, top: number, bottom: number) =>
    vi.spyOn(el, 'getBoundingClientRect').mockReturnValue({ top, bottom, left: 0, right: 100, width: 100, height: bottom - top, x: 0, y: top, toJSON: () => ({}) });

  function page() {
    render(
      <main>
        <header data-bar="top">
          <button type="button">Head</button>
        </header>
        <button type="button">Row</button>
        <footer data-bar="bottom">
          <button type="button">Clean</button>
        </footer>
      </main>,
    );
    const main = document.querySelector('main')!;
    box(main, 0, 600);
    box(document.querySelector('header')!, 0, 90);
    box(document.querySelector('footer')!, 520, 600);
    return main;
  }

  it('scrolls a control out from under the foot bar and the header', () => {
    const main = page();
    const row = screen.getByText('Row');
    box(row, 531, 571);
    keepInView(row, main);
    expect(main.scrollTop).toBe(571 - 520 + 8);
    main.scrollTop = 100;
    box(row, 70, 110);
    keepInView(row, main);
    expect(main.scrollTop).toBe(100 - (90 + 8 - 70));
  });

  it('leaves the controls on the bars alone', () => {
    const main = page();
    keepInView(screen.getByText('Clean'), main);
    keepInView(screen.getByText('Head'), main);
    expect(main.scrollTop).toBe(0);
  });
});

describe('focus after the page changed under it', () => {
  it('waits for the control to come, and never takes the focus the user has put elsewhere', () => {
    vi.useFakeTimers();
    try {
      render(
        <>
          <button type="button">Elsewhere</button>
          <div id="slot" />
        </>,
      );
      let target: HTMLButtonElement | null = null;
      focusWhenLost(() => target);
      const late = document.createElement('button');
      late.textContent = 'Late';
      document.getElementById('slot')!.append(late);
      target = late;
      act(() => void vi.advanceTimersByTime(100));
      expect(focused()).toBe('Late');

      late.blur();
      const stop = focusWhenLost(() => null);
      screen.getByText('Elsewhere').focus();
      focusWhenLost(() => late);
      act(() => void vi.advanceTimersByTime(100));
      stop();
      expect(focused()).toBe('Elsewhere');
    } finally {
      vi.useRealTimers();
    }
  });

  // "Check for Updates" is disabled while it checks and dropped the focus.
  function BusyButton() {
    const [busy, setBusy] = useState(false);
    const ref = useRef<HTMLButtonElement>(null);
    const arm = useFocusAfterBusy(busy, () => ref.current);
    return (
      <>
        <button
          ref={ref}
          type="button"
          disabled={busy}
          onClick={() => {
            arm();
            setBusy(true);
          }}
        >
          Check
        </button>
        <button type="button" onClick={() => setBusy(false)}>
          Finish
        </button>
      </>
    );
  }

  it('gives a button disabled while busy its focus back when it is enabled again', async () => {
    render(<BusyButton />);
    const check = screen.getByText('Check');
    // The focus falls to the page as the button is disabled.
    check.focus();
    check.blur();
    fireEvent.click(check);
    expect((check as HTMLButtonElement).disabled).toBe(true);
    expect(document.activeElement).toBe(document.body);
    fireEvent.click(screen.getByText('Finish'));
    await vi.waitFor(() => expect(focused()).toBe('Check'));
  });
});
