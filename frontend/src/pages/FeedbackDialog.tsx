import { Modal } from './Modal';

export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal onClose={onClose} width="24rem" label="Send Feedback">
      <div className="flex items-center gap-2 border-b border-border-dark px-5 py-4">
        <span className="material-icons text-primary">chat_bubble_outline</span>
        <h2 className="flex-1 text-[15px] font-semibold text-white">Send Feedback</h2>
        <button type="button" aria-label="Close" className="text-text-tertiary hover:text-white" onClick={onClose}>
          <span className="material-icons">close</span>
        </button>
      </div>
      <p className="px-5 py-4 text-text-tertiary">
        Have a bug report, feature request, or general feedback? Send us an email at:
      </p>
      <div className="flex justify-end border-t border-border-dark px-5 py-3">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
