import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { focusWhenLost, keepInView, revealDelta, useFocusAfterBusy, useFocusRule } from '../../src/lib/focus';
import { Modal } from '../../src/screens/shared/Modal';
import { ScrollRegion, scrolledTo } from '../../src/screens/shared/ScrollRegion';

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

describe('the focus after an action took its control away', () => {
  function Rule({ children }: { children: ReactNode }) {
    useFocusRule();
    return <main>{children}</main>;
  }
  const pager = (last: boolean) => (
    <section aria-label="Recent">
      <h2>Recent</h2>
      <button type="button" disabled={!last}>
        Previous page
      </button>
      <button type="button" disabled={last}>
        Next page
      </button>
    </section>
  );
  const rows = (names: string[], busy = false) => (
    <section aria-label="Exclusions" aria-busy={busy}>
      <h3>Exclusions</h3>
      {names.length > 0 && <button type="button">Clear all</button>}
      {names.map((n) => (
        <button key={n} type="button">{`Remove ${n}`}</button>
      ))}
    </section>
  );
  const card = (busy: boolean, key: string) => (
    <section aria-label="Junk" aria-busy={busy}>
      <h2>Junk</h2>
      <button key={key} type="button" disabled={busy}>
        Rescan
      </button>
    </section>
  );

  it.each([
    ['a control disabled: the one before it in its group', pager(false), 'Next page', pager(true), 'Previous page'],
    ['a row removed: the next row', rows(['a', 'b', 'c']), 'Remove b', rows(['a', 'c']), 'Remove c'],
    ['the last row removed: the one before it', rows(['a', 'b']), 'Remove b', rows(['a']), 'Remove a'],
    ['the whole group gone: the region heading', rows(['a']), 'Clear all', rows([]), 'Exclusions'],
    ['a control drawn anew: its replacement', card(false, 'one'), 'Rescan', card(false, 'two'), 'Rescan'],
  ])('%s', async (_what, before, name, after, expected) => {
    const { rerender } = render(<Rule>{before}</Rule>);
    screen.getByText(name).focus();
    rerender(<Rule>{after}</Rule>);
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByText(expected)));
  });

  it('waits for a busy region on the page heading and gives its control back', async () => {
    const page = (busy: boolean) => (
      <Rule>
        <h1>Deep Clean</h1>
        {card(busy, 'k')}
      </Rule>
    );
    const { rerender } = render(page(false));
    const rescan = screen.getByText('Rescan');
    rescan.focus();
    // The engine drops the focus of a control it disables (jsdom does not).
    rescan.blur();
    rerender(page(true));
    await vi.waitFor(() => expect(focused()).toBe('Deep Clean'));
    rerender(page(false));
    await vi.waitFor(() => expect(document.activeElement).toBe(rescan));
  });

  it("follows a dialog's opener that went while the dialog was open", async () => {
    const page = (open: boolean, names: string[]) => (
      <Rule>
        {rows(names)}
        {open && (
          <Modal onClose={() => {}} width="20rem" label="Confirm">
            <button type="button">Yes</button>
          </Modal>
        )}
      </Rule>
    );
    const { rerender } = render(page(false, ['a', 'b']));
    screen.getByText('Remove a').focus();
    rerender(page(true, ['a', 'b']));
    expect(focused()).toBe('Yes');
    rerender(page(false, ['b']));
    await vi.waitFor(() => expect(focused()).toBe('Remove b'));
  });

  it('is held back only while a page waits to place the focus itself', async () => {
    // Clean Selected with nothing to clean: armed, never busy.
    function Page({ names }: { names: string[] }) {
      const arm = useFocusAfterBusy(false, () => null);
      return (
        <Rule>
          <button type="button" onClick={arm}>
            Clean
          </button>
          {rows(names)}
        </Rule>
      );
    }
    const { rerender } = render(<Page names={['a', 'b']} />);
    fireEvent.click(screen.getByText('Clean'));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    screen.getByText('Remove a').focus();
    rerender(<Page names={['b']} />);
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByText('Remove b')));
  });

  it('leaves alone a focus the user moved to the page', async () => {
    const { rerender } = render(<Rule>{rows(['a', 'b'])}</Rule>);
    screen.getByText('Remove a').focus();
    (document.activeElement as HTMLElement).blur();
    rerender(<Rule>{rows(['a', 'b', 'c'])}</Rule>);
    await act(async () => {});
    expect(document.activeElement).toBe(document.body);
  });
});

describe('a scrolling region with no control of its own', () => {
  it.each([
    ['Down', 'ArrowDown', 0, 40],
    ['Up at the top', 'ArrowUp', 0, 0],
    ['Page Down: a view less a line', 'PageDown', 100, 460],
    ['Page Up', 'PageUp', 460, 100],
    ['End', 'End', 0, 514],
    ['Down at the end', 'ArrowDown', 514, 514],
    ['Home', 'Home', 300, 0],
  ])('%s', (_what, key, top, to) => {
    expect(scrolledTo(key, top, 400, 914)).toBe(to);
  });

  it('is a named Tab stop only while it overflows, and its keys scroll it', () => {
    const height = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(400);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(400);
    const { rerender } = render(<ScrollRegion label="Apps to uninstall" className="">{['a']}</ScrollRegion>);
    const region = screen.getByRole('region', { name: 'Apps to uninstall' });
    expect(region.hasAttribute('tabindex')).toBe(false);
    height.mockReturnValue(914);
    rerender(<ScrollRegion label="Apps to uninstall" className="">{['a', 'b']}</ScrollRegion>);
    expect(region.tabIndex).toBe(0);
    region.focus();
    fireEvent.keyDown(region, { key: 'End' });
    expect(region.scrollTop).toBe(514);
    fireEvent.keyDown(region, { key: 'ArrowUp' });
    expect(region.scrollTop).toBe(474);
  });
});

describe('the focus through every change the page makes', () => {
  function Rule({ children }: { children: ReactNode }) {
    useFocusRule();
    return <>{children}</>;
  }
  const dropped = (name: string) => {
    const el = screen.getByText(name);
    el.focus();
    return el;
  };

  // A dialog that disables its buttons while it works, or swaps its content.
  const dialog = (buttons: 'on' | 'off' | 'gone', error: boolean, heading = true) => (
    <Rule>
      <main>
        <button type="button">Behind</button>
      </main>
      <Modal onClose={() => {}} width="20rem" label="Empty Trash?">
        {heading && <h3>Empty Trash?</h3>}
        {error && <div role="alert">Could not remove old.txt</div>}
        {buttons !== 'gone' && (
          <>
            <button type="button" disabled={buttons === 'off'}>
              Cancel
            </button>
            <button type="button" disabled={buttons === 'off'}>
              Empty Trash
            </button>
          </>
        )}
      </Modal>
    </Rule>
  );

  it.each([
    ['buttons disabled while it works: the heading', dialog('off', false), 'Empty Trash?', 'H3'],
    ['buttons disabled under an error: the error', dialog('off', true), 'Could not remove old.txt', 'DIV'],
    ['content without heading or control: the dialog itself', dialog('gone', false, false), 'Empty Trash?', 'DIV'],
  ])('keeps the focus inside the open dialog: %s', async (_what, after, name, tag) => {
    const { rerender } = render(dialog('on', false));
    dropped('Empty Trash').blur();
    rerender(after);
    await vi.waitFor(() => {
      const a = document.activeElement as HTMLElement;
      expect(a.closest('[role=dialog]')).not.toBeNull();
      expect(a.tagName).toBe(tag);
      expect(a.getAttribute('aria-label') ?? a.textContent).toBe(name);
    });
  });

  it("puts an emptied list's focus on the empty state that replaced it, not on the first control of the page", async () => {
    const page = (rows: boolean) => (
      <Rule>
        <nav>
          <button type="button">Dashboard</button>
        </nav>
        <main>
          <button type="button" data-leaves-page>
            Back to drives
          </button>
          <div data-focus-region>
            {rows ? (
              <div role="listbox" aria-label="Folder contents" tabIndex={0} data-first-control>
                only.bin
              </div>
            ) : (
              <div tabIndex={-1} data-first-control>
                This folder is empty.
              </div>
            )}
          </div>
          <button type="button">Reveal</button>
        </main>
      </Rule>
    );
    const { rerender } = render(page(true));
    dropped('only.bin');
    rerender(page(false));
    await vi.waitFor(() => expect(focused()).toBe('This folder is empty.'));
  });

  it.each([
    ['the next control of the page', true, false, 'Clean Selected'],
    ['past the end, the first control of the page', false, false, 'Rescan'],
    ['past a control that would redo the work', true, true, 'Rescan'],
  ])('gives the focus of a result that hid itself to %s, never to a control that leaves the page', async (_what, canClean, skip, expected) => {
    const page = (result: boolean) => (
      <Rule>
        <main>
          <header>
            <h1>Project Cleanup</h1>
            <button type="button">Rescan</button>
          </header>
          <footer>
            {result && (
              <div role="status">
                Freed 1 GB
                <button type="button">Close</button>
              </div>
            )}
            <button type="button" data-leaves-page>
              Cancel
            </button>
            <button type="button" disabled={!canClean} data-focus-skip={skip || undefined}>
              Clean Selected
            </button>
          </footer>
        </main>
      </Rule>
    );
    const { rerender } = render(page(true));
    dropped('Close');
    rerender(page(false));
    await vi.waitFor(() => expect(focused()).toBe(expected));
  });

  it("keeps a page's lost focus on its heading while the page places it itself, then hands it over", async () => {
    function Page() {
      const [busy, setBusy] = useState(false);
      const [done, setDone] = useState(false);
      const arm = useFocusAfterBusy(busy, () => document.getElementById('result'));
      return (
        <Rule>
          <main>
            <h1>Deep Clean</h1>
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                arm();
                setBusy(true);
              }}
            >
              Clean Selected
            </button>
            <button
              type="button"
              onClick={() => {
                setBusy(false);
                setDone(true);
              }}
            >
              Finish
            </button>
            {done && (
              <button id="result" type="button">
                Close
              </button>
            )}
          </main>
        </Rule>
      );
    }
    render(<Page />);
    const clean = dropped('Clean Selected');
    fireEvent.click(clean);
    clean.blur();
    await vi.waitFor(() => expect(focused()).toBe('Deep Clean'));
    fireEvent.click(screen.getByText('Finish'));
    await vi.waitFor(() => expect(focused()).toBe('Close'));
  });

  it('hands the focus from the busy button that kept it to what the page names', async () => {
    function Page() {
      const [busy, setBusy] = useState(false);
      const [done, setDone] = useState(false);
      const arm = useFocusAfterBusy(busy, () => document.getElementById('result'));
      return (
        <Rule>
          <main>
            <button
              type="button"
              aria-disabled={busy || undefined}
              onClick={() => {
                if (busy) return;
                arm();
                setBusy(true);
              }}
            >
              Clean Selected
            </button>
            {busy && (
              <button
                type="button"
                onClick={() => {
                  setBusy(false);
                  setDone(true);
                }}
              >
                Finish
              </button>
            )}
            {done && (
              <button id="result" type="button">
                Close
              </button>
            )}
          </main>
        </Rule>
      );
    }
    render(<Page />);
    const clean = dropped('Clean Selected');
    fireEvent.click(clean);
    await act(async () => {});
    expect(document.activeElement).toBe(clean);
    act(() => screen.getByText('Finish').click());
    await vi.waitFor(() => expect(focused()).toBe('Close'));
  });
});
