import { DialogFrame } from '../shared/Modal';

interface Props {
  settingsOpened: boolean;
  onClose: () => void;
  onScan: () => void;
  onOpenSettings: () => void;
}

export function FullDiskAccessNotice({ settingsOpened, onClose, onScan, onOpenSettings }: Props) {
  return (
    <DialogFrame
      label="Full Disk Access"
      onCancel={onClose}
      backdropCloses
      backdropClassName="fixed inset-0 z-[90] flex items-center justify-center bg-black/50 p-6 backdrop-blur-md"
      className="glass-panel w-full max-w-[420px] rounded-xl"
    >
      <div className="flex items-center gap-2 border-b border-white/5 px-5 py-3">
        <span className="material-icons text-amber-400" aria-hidden="true">warning</span>
        <h2 className="flex-1 text-[15px] font-semibold text-white">Full Disk Access</h2>
        <button type="button" aria-label="Close" className="text-text-tertiary hover:text-white" onClick={onClose}>
          <span className="material-icons" aria-hidden="true">close</span>
        </button>
      </div>
      <p className="px-5 py-4 text-text-secondary">
        Without Full Disk Access, scanning may trigger permission prompts and miss protected files. You can enable it in
        System Settings &gt; Privacy &amp; Security &gt; Full Disk Access.
      </p>
      <div className="flex justify-end gap-2 px-5 pb-4">
        <button type="button" className="btn btn-ghost" onClick={onScan}>
          Scan Anyway
        </button>
        {settingsOpened ? (
          <button type="button" className="btn btn-primary" onClick={onScan}>
            Start Scan
          </button>
        ) : (
          <button type="button" className="btn btn-primary" onClick={onOpenSettings}>
            Open Settings
          </button>
        )}
      </div>
    </DialogFrame>
  );
}
