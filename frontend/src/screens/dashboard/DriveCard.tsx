import { formatBytes } from '../../lib/format';
import { driveBadge, driveDisplayName, driveIcon, usageColour, type BadgeColour, type DriveInfo } from './drives';

const BADGE_CLASSES: Record<BadgeColour, string> = {
  purple: 'bg-purple-500/15 text-purple-300 border-purple-500/30',
  orange: 'bg-orange-500/15 text-orange-300 border-orange-500/30',
  green: 'bg-emerald-500/15 text-emerald-300 border-emerald-500/30',
  blue: 'bg-blue-500/15 text-blue-300 border-blue-500/30',
};

const BAR_CLASSES = { red: 'bg-red-500', orange: 'bg-orange-500', primary: 'bg-primary' };

export function DriveCard({ drive, onClick }: { drive: DriveInfo; onClick: () => void }) {
  const name = driveDisplayName(drive);
  const badge = driveBadge(drive);
  const percent = Number.isFinite(drive.usage_percent) ? drive.usage_percent : 0;
  const critical = percent >= 90;
  return (
    <button
      type="button"
      onClick={onClick}
      aria-label={`Scan ${name}`}
      data-testid="drive-card"
      className={`card flex min-w-[260px] cursor-pointer flex-col gap-4 text-left ${critical ? 'border-red-500/50!' : ''}`}
    >
      <div className="flex items-center gap-3">
        <div className="flex size-12 shrink-0 items-center justify-center rounded-xl border border-white/10 bg-white/5">
          <span className={`material-icons ${critical ? 'text-red-400' : 'text-primary'}`} style={{ fontSize: 26 }} aria-hidden="true">
            {driveIcon(drive)}
          </span>
        </div>
        <div className="flex min-w-0 flex-col items-start gap-1">
          <span className="w-full truncate text-[15px] font-bold text-white" title={drive.mount_point}>
            {name}
          </span>
          <span className={`rounded border px-1.5 py-px text-[10px] font-semibold tracking-wide ${BADGE_CLASSES[badge.colour]}`}>
            {badge.text}
          </span>
        </div>
      </div>
      <div className="flex flex-col gap-2">
        <div className="flex items-center justify-between">
          <span className="text-text-tertiary">Used Space</span>
          <span className={`font-semibold ${critical ? 'text-red-400' : 'text-white'}`}>{percent}%</span>
        </div>
        <div className="h-3 w-full overflow-hidden rounded-full bg-white/5">
          <div
            className={`h-full rounded-full ${BAR_CLASSES[usageColour(percent)]}`}
            style={{ width: `${Math.min(100, Math.max(0, percent))}%` }}
          />
        </div>
        <div className="flex items-center justify-between text-[12px]">
          <span className={critical ? 'text-red-400' : 'text-text-tertiary'}>{formatBytes(drive.free_bytes)} Free</span>
          <span className="text-text-muted">{formatBytes(drive.total_bytes)} Total</span>
        </div>
      </div>
    </button>
  );
}

export function DriveCardPlaceholder() {
  return (
    <div className="card flex h-[170px] min-w-[260px] animate-pulse flex-col gap-4" data-testid="drive-placeholder">
      <div className="flex items-center gap-3">
        <div className="size-12 rounded-xl bg-white/5" />
        <div className="h-4 w-32 rounded bg-white/5" />
      </div>
      <div className="h-3 w-full rounded-full bg-white/5" />
      <div className="h-3 w-2/3 rounded bg-white/5" />
    </div>
  );
}
