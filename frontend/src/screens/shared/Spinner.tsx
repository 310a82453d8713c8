// The turning glyph shown while something loads.
export function Spinner({ size = 16, label = 'Loading', className = 'text-text-tertiary' }: { size?: number; label?: string; className?: string }) {
  return (
    <span className={`material-icons animate-spin ${className}`} style={{ fontSize: size }} role="status" aria-label={label}>
      autorenew
    </span>
  );
}
