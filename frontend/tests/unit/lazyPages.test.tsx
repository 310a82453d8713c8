import { act, cleanup, render, screen } from '@testing-library/react';
import { Suspense, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { loadablePage } from '../../src/frame/lazyPages';
import { deferred } from './helpers';

afterEach(cleanup);

function Counter({ label }: { label: string }) {
  const [n, setN] = useState(0);
  return (
    <button type="button" onClick={() => setN(n + 1)}>
      {label} {n}
    </button>
  );
}

const framed = (Page: ReturnType<typeof loadablePage<{ label: string }>>, label = 'page') => (
  <Suspense fallback={<span>loading</span>}>
    <Page label={label} />
  </Suspense>
);

describe('loadablePage', () => {
  it('renders a page whose script is loaded in the same commit, without suspending', async () => {
    const load = vi.fn(async () => Counter);
    const Page = loadablePage(load);
    await Page.preload();
    render(framed(Page));
    expect(screen.queryByText('loading')).toBeNull();
    expect(screen.getByRole('button').textContent).toBe('page 0');
    await Page.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('suspends until the script comes, then keeps the page mounted as it re-renders', async () => {
    const script = deferred<typeof Counter>();
    const Page = loadablePage(() => script.promise);
    const { rerender } = render(framed(Page));
    expect(screen.getByText('loading')).toBeTruthy();
    await act(async () => script.resolve(Counter));
    await screen.findByRole('button');
    act(() => screen.getByRole('button').click());
    expect(screen.getByRole('button').textContent).toBe('page 1');
    // A later render of the same mount keeps its state.
    rerender(framed(Page, 'again'));
    expect(screen.getByRole('button').textContent).toBe('again 1');
  });

  it('tries the script again after a failed load', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('gone')).mockResolvedValue(Counter);
    const Page = loadablePage<{ label: string }>(load);
    await expect(Page.preload()).rejects.toThrow('gone');
    await expect(Page.preload()).resolves.toBe(Counter);
    expect(load).toHaveBeenCalledTimes(2);
  });
});
