// Replaces the frame with a recovery panel when drawing fails; the store
// keeps its state, so "Try again" draws the same interface again.
import { Component, type ErrorInfo, type ReactNode } from 'react';

interface Props {
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Uncaught render error:', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const e = this.state.error;
    const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
    return (
      <div className="flex h-full w-full items-center justify-center bg-bg-dark p-8" role="alert">
        <div className="glass-panel flex max-w-md flex-col items-center gap-3 rounded-xl px-8 py-7 text-center">
          <span className="material-icons text-red-400" style={{ fontSize: 40 }} aria-hidden="true">
            error_outline
          </span>
          <h1 className="text-base font-semibold text-white">Something went wrong</h1>
          <p className="break-words text-text-tertiary">{message || 'An unexpected error occurred.'}</p>
          <button type="button" className="btn btn-primary mt-2" onClick={() => this.setState({ error: null, failed: false })}>
            Try again
          </button>
        </div>
      </div>
    );
  }
}
