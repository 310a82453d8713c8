import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AppFrame } from '../../src/frame/AppFrame';
import { ErrorBoundary } from '../../src/frame/ErrorBoundary';
import { appStore } from '../../src/store';
import { dir, installBridge } from './helpers';

const initial = appStore.getState();

beforeEach(() => {
  installBridge(async () => null);
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  act(() => appStore.setState(initial, true));
  document.documentElement.removeAttribute('data-theme');
  delete window.__BRENVIK__;
});

const loadResult = () =>
  act(() => appStore.getState().setScanResult({ tree: dir('/r', 10, [dir('/r/a', 10)]), large_files: [], hidden_space: 0 }, 0));

const entries = () => screen.getAllByRole('button').filter((b) => b.closest('nav')).map((b) => b.getAttribute('aria-label'));
const activeEntry = () => document.querySelector('[aria-current="page"]')?.getAttribute('aria-label');

describe('AppFrame', () => {
  it('lists the Developer entry only in Developer Mode', () => {
    render(<AppFrame />);
    expect(entries()).toEqual(['Dashboard', 'Deep Clean', 'App Cleaner', 'Settings']);
    act(() => appStore.getState().setDeveloperMode(true));
    expect(entries()).toEqual(['Dashboard', 'Deep Clean', 'Developer', 'App Cleaner', 'Settings']);
  });

  it('keeps the Developer page on screen when Developer Mode goes off', async () => {
    act(() => appStore.getState().setDeveloperMode(true));
    render(<AppFrame />);
    fireEvent.click(screen.getByRole('button', { name: 'Developer' }));
    await screen.findByRole('heading', { name: 'Project Cleanup' });
    act(() => appStore.getState().setDeveloperMode(false));
    expect(screen.getByRole('heading', { name: 'Project Cleanup' })).toBeTruthy();
  });

  it('shows the explorer while a result is loaded, with Dashboard active', async () => {
    render(<AppFrame />);
    fireEvent.click(screen.getByRole('button', { name: 'Deep Clean' }));
    loadResult();
    expect(await screen.findByTestId('results-explorer')).toBeTruthy();
    expect(activeEntry()).toBe('Dashboard');
  });

  it.each(['Dashboard', 'Deep Clean', 'Brenvik'])('clears a loaded result when %s is clicked', async (name) => {
    render(<AppFrame />);
    loadResult();
    fireEvent.click(screen.getAllByRole('button', { name })[0]);
    expect(appStore.getState().scanRoot).toBeNull();
    // A page not loaded yet keeps the old one hidden until it comes.
    await waitFor(() => expect(screen.queryByTestId('results-explorer')).toBeNull());
  });

  it('opens the settings over the explorer and keeps the result', async () => {
    render(<AppFrame />);
    loadResult();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(await screen.findByRole('dialog', { name: 'Settings' })).toBeTruthy();
    expect(appStore.getState().scanRoot).not.toBeNull();
    expect(activeEntry()).toBe('Dashboard');
  });

  it('sets data-theme for navy, removes it for graphite, and drops the inline background', async () => {
    document.body.setAttribute('style', 'background:#1e1e1e');
    render(<AppFrame />);
    expect(document.body.style.backgroundColor).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Navy' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('navy');
    fireEvent.click(screen.getByRole('button', { name: 'Graphite' }));
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  it('collapses the sidebar to 80 px and back', () => {
    render(<AppFrame />);
    fireEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    expect(screen.getByTestId('sidebar').style.width).toBe('80px');
    expect(appStore.getState().sidebarCollapsed).toBe(true);
    fireEvent.click(screen.getByTitle('Expand sidebar'));
    expect(screen.getByTestId('sidebar').style.width).toBe('200px');
  });
});

describe('ErrorBoundary', () => {
  it('shows the failure with Try again, logs it, and draws again on retry', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    function Flaky() {
      if (fail) throw new Error('disk table broke');
      return <p>drawn</p>;
    }
    render(
      <ErrorBoundary>
        <Flaky />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('disk table broke')).toBeTruthy();
    expect(error.mock.calls.some((c) => c[0] === 'Uncaught render error:')).toBe(true);
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('drawn')).toBeTruthy();
  });

  it('says "An unexpected error occurred." for a failure without a message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Broken(): never {
      throw new Error('');
    }
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByText('An unexpected error occurred.')).toBeTruthy();
  });
});
