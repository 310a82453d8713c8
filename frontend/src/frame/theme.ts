// The colour theme lives on the document element; the page file's inline
// dark background only bridges the moment before the stylesheet applies.
export function applyTheme(theme: string, doc: Document = document) {
  const root = doc.documentElement;
  if (theme === 'graphite') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  doc.body?.style.removeProperty('background');
  doc.body?.style.removeProperty('background-color');
}
