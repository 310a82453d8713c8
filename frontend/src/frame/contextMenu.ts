// In the packaged program (pages served from the embedded files) the web
// view's own context menu is refused unless the user allowed it; the setting
// is read at each request so a change takes effect at once.
export function installContextMenuRule(allowed: () => boolean, loc: Location = window.location) {
  if (loc.protocol !== 'brenvik:') return;
  window.addEventListener('contextmenu', (e) => {
    if (!allowed()) e.preventDefault();
  });
}
