// In the packaged program (pages served from the embedded files) the web
// view's own context menu is refused unless the user allowed it; the setting
// is read at each request so a change takes effect at once.
export function installContextMenuRule(
  allowed: () => boolean,
  loc: Pick<Location, 'protocol'> = window.location,
  target: EventTarget = window,
) {
  if (loc.protocol !== 'brenvik:') return;
  target.addEventListener('contextmenu', (e) => {
    if (!allowed()) e.preventDefault();
  });
}
