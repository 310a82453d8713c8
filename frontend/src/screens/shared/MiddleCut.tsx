// A name cut in its middle when it does not fit, so its end (the extension,
// a version) stays readable; the whole name is the tooltip.
const KEEP_END = 8;

export function MiddleCut({ text, after = '', className = '' }: { text: string; after?: string; className?: string }) {
  const cut = text.length > KEEP_END * 2 ? text.length - KEEP_END : text.length;
  return (
    <span className={`flex min-w-0 justify-center whitespace-pre ${className}`} title={text}>
      <span className="min-w-0 truncate">{text.slice(0, cut)}</span>
      <span className="shrink-0">
        {text.slice(cut)}
        {after}
      </span>
    </span>
  );
}
