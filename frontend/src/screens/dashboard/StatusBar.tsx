import { formatBytes, formatDate } from '../../lib/format';
import type { DriveInfo } from './drives';

interface Props {
  drives: DriveInfo[];
  lastScanDate: string | null;
  osVersion: string;
  appVersion: string;
  sidebarCollapsed: boolean;
}

export function StatusBar({ drives, lastScanDate, osVersion, appVersion, sidebarCollapsed }: Props) {
  const total = drives.reduce((sum, d) => sum + d.total_bytes, 0);
  const used = drives.reduce((sum, d) => sum + d.used_bytes, 0);
  const cells: [string, string][] = [
    ['Total Storage', formatBytes(total)],
    ['Used Space', formatBytes(used)],
    ['Last Scan', lastScanDate ? formatDate(lastScanDate) : 'Never'],
    ['OS Version', osVersion || '—'],
    ['App Version', appVersion ? `v${appVersion}` : '—'],
  ];
  return (
    <footer
      className="fixed right-0 bottom-0 z-20 border-t border-white/5 bg-bg-dark/85 px-8 py-3 backdrop-blur-xl transition-[left] duration-200"
      style={{ left: sidebarCollapsed ? 80 : 200 }}
      data-testid="status-bar"
    >
      <dl className="grid grid-cols-2 gap-x-6 gap-y-2 md:grid-cols-5">
        {cells.map(([label, value]) => (
          <div key={label} className="flex min-w-0 flex-col">
            <dt className="text-[10px] font-semibold tracking-wider text-text-muted">{label}</dt>
            <dd className="truncate font-medium text-white" data-testid={`status-${label}`}>
              {value}
            </dd>
          </div>
        ))}
      </dl>
    </footer>
  );
}
