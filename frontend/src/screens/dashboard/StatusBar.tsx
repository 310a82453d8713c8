import { formatBytes, formatDate } from '../../lib/format';
import { BottomBar } from '../shared/BottomBar';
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
    <BottomBar sidebarCollapsed={sidebarCollapsed} testId="status-bar">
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
    </BottomBar>
  );
}
