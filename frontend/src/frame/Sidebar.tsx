import { useState } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { useAppStore } from '../store';
import { FeedbackDialog } from '../screens/feedback/FeedbackDialog';
import { PAGES, type PageId } from './pages';

interface Props {
  active: PageId;
  navigate: (page: PageId) => void;
}

function Icon({ name, className = '' }: { name: string; className?: string }) {
  return (
    <span className={`material-icons ${className}`} aria-hidden="true">
      {name}
    </span>
  );
}

export function Sidebar({ active, navigate }: Props) {
  const { collapsed, developerMode, setSidebarCollapsed } = useAppStore(
    useShallow((s) => ({
      collapsed: s.sidebarCollapsed,
      developerMode: s.developerMode,
      setSidebarCollapsed: s.setSidebarCollapsed,
    })),
  );
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const entries = PAGES.filter((p) => !p.developerOnly || developerMode);

  return (
    <aside
      className="flex h-full shrink-0 flex-col border-r border-white/5 bg-black/20 transition-[width] duration-200"
      style={{ width: collapsed ? 80 : 200 }}
      data-testid="sidebar"
    >
      <div className={`titlebar-drag flex items-center gap-3 px-5 pt-6 pb-5 ${collapsed ? 'justify-center px-0' : ''}`}>
        <button
          type="button"
          title="Brenvik"
          aria-label="Brenvik"
          onClick={() => navigate('dashboard')}
          className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-gradient-to-br from-primary to-blue-700 text-white shadow-lg shadow-blue-900/40"
        >
          <Icon name="storage" />
        </button>
        {!collapsed && <span className="text-[15px] font-bold tracking-tight text-white">Brenvik</span>}
      </div>

      <nav className="flex flex-1 flex-col gap-1 px-3" aria-label="Pages">
        {entries.map((p) => {
          const isActive = p.id === active && p.id !== 'settings';
          return (
            <button
              key={p.id}
              type="button"
              title={collapsed ? p.label : undefined}
              aria-label={p.label}
              aria-current={isActive ? 'page' : undefined}
              onClick={() => navigate(p.id)}
              className={`relative flex items-center rounded-lg text-[13px] font-medium transition-colors ${
                collapsed ? 'mx-auto size-12 justify-center' : 'h-10 gap-3 px-3'
              } ${isActive ? 'bg-white/10 text-white' : 'text-text-tertiary hover:bg-white/5 hover:text-text-secondary'}`}
            >
              {isActive && (
                <span className="absolute top-1/2 left-0 h-5 w-[3px] -translate-y-1/2 rounded-r bg-primary" aria-hidden="true" />
              )}
              <Icon name={p.icon} className={isActive ? 'text-primary' : ''} />
              {!collapsed && <span>{p.label}</span>}
            </button>
          );
        })}
      </nav>

      <div className="flex flex-col gap-1 border-t border-white/5 px-3 py-4">
        <button
          type="button"
          title="Send Feedback"
          onClick={() => setFeedbackOpen(true)}
          className={`flex items-center rounded-lg text-text-tertiary hover:bg-white/5 hover:text-text-secondary ${
            collapsed ? 'mx-auto size-12 justify-center' : 'h-10 gap-3 px-3'
          }`}
        >
          <Icon name="chat_bubble_outline" />
          {!collapsed && <span>Feedback</span>}
        </button>
        <button
          type="button"
          title={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          onClick={() => setSidebarCollapsed(!collapsed)}
          className={`flex items-center rounded-lg text-text-tertiary hover:bg-white/5 hover:text-text-secondary ${
            collapsed ? 'mx-auto size-12 justify-center' : 'h-10 gap-3 px-3'
          }`}
        >
          <Icon name={collapsed ? 'chevron_right' : 'chevron_left'} />
          {!collapsed && <span>Collapse</span>}
        </button>
      </div>
      {feedbackOpen && <FeedbackDialog onClose={() => setFeedbackOpen(false)} />}
    </aside>
  );
}
