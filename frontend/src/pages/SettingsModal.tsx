// The settings dialog. Only the theme choice is built so far; the other
// sections come with their screens.
import { useAppStore } from '../store';
import type { Updater } from '../frame/useUpdater';
import { Modal } from './Modal';

export const THEMES = [
  { id: 'graphite', label: 'Graphite', swatch: '#1e1e1e' },
  { id: 'navy', label: 'Navy', swatch: '#101922' },
] as const;

function Section({ title, text, children }: { title: string; text: string; children: React.ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <div>
        <h3 className="text-[13px] font-semibold text-white">{title}</h3>
        <p className="text-text-tertiary">{text}</p>
      </div>
      {children}
    </section>
  );
}

export function SettingsModal({ onClose, updater }: { onClose: () => void; updater: Updater }) {
  const colorTheme = useAppStore((s) => s.colorTheme);
  const setColorTheme = useAppStore((s) => s.setColorTheme);

  return (
    <Modal onClose={onClose} width="36rem" label="Settings">
      <div className="flex items-center border-b border-border-dark px-6 py-4">
        <h2 className="flex-1 text-base font-semibold text-white">Settings</h2>
        <button type="button" aria-label="Close settings" className="text-text-tertiary hover:text-white" onClick={onClose}>
          <span className="material-icons">close</span>
        </button>
      </div>
      <div className="flex max-h-[70vh] flex-col gap-7 overflow-y-auto px-6 py-5">
        <Section title="App Updates" text="Brenvik checks for updates automatically on launch.">
          <div className="flex items-center gap-3">
            <button
              type="button"
              className="btn btn-ghost"
              disabled={updater.status === 'checking' || updater.status === 'downloading'}
              onClick={() => void updater.checkForUpdate(false)}
            >
              {updater.status === 'checking' ? 'Checking...' : 'Check for Updates'}
            </button>
            {updater.status === 'error' && (
              <span className="truncate text-red-400" title={updater.error ?? ''}>
                {updater.error || 'Check failed'}
              </span>
            )}
          </div>
        </Section>
        <Section title="Theme" text="Choose a color theme for the app.">
          <div className="flex gap-2">
            {THEMES.map((t) => {
              const selected = colorTheme === t.id;
              return (
                <button
                  key={t.id}
                  type="button"
                  aria-pressed={selected}
                  onClick={() => setColorTheme(t.id)}
                  className={`flex items-center gap-2 rounded-lg border px-4 py-2 transition-colors ${
                    selected ? 'border-primary bg-primary/15 text-white' : 'border-border-dark bg-surface-darker text-text-secondary hover:text-white'
                  }`}
                >
                  <span className="size-3 rounded-full border border-white/20" style={{ background: t.swatch }} />
                  {t.label}
                </button>
              );
            })}
          </div>
        </Section>
      </div>
      <div className="flex justify-end border-t border-border-dark px-6 py-3">
        <button type="button" className="btn btn-primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}
