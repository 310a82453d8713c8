"""Checks the window journeys share about the focus and what a screen reader
hears: where the focus is, sampled over the seconds after a key, and the
names of the controls on the page."""
import time

import window_test as w

# The focus: [on a control of the topmost open dialog, else of the page; what
# it is; where it should be]. A control is what takes the focus by Tab or by
# the page's hand (a heading or an empty state made focusable); one that
# leaves the page ("Back to drives", a bar's Cancel) does not count.
FOCUS_AT = """
const open = [...document.querySelectorAll('[aria-modal=true]')];
const root = open.length ? open[open.length - 1] : document.querySelector(arguments[0]);
const a = document.activeElement;
const what = !a || a === document.body ? 'the body'
  : `${a.tagName.toLowerCase()} "${(a.getAttribute('aria-label') || a.textContent || '').trim().slice(0, 50)}"`;
const control = !!a && a !== document.body
  && (a.matches('button, input, select, textarea, [href]') || a.hasAttribute('tabindex'));
const where = open.length ? `the dialog "${root.getAttribute('aria-label')}"` : arguments[0];
return [control && !!root && root.contains(a) && !a.matches('[data-leaves-page]'), what, where];"""


def focus_at(s, page):
    return w.js(s, FOCUS_AT, page)


def sample_focus(s, what, page, since, until=3.5, every=0.2, start=0.5, done=None, limit=240):
    """From `start` to `until` seconds after `since` (the key's time), and on
    until `done()` holds if given (the end of long work, at most `limit`
    seconds), every sample of the focus is a control of the topmost open
    dialog, else of the page `page` (a CSS selector). Returns what the
    samples saw."""
    seen = []
    while True:
        now = time.time() - since
        if now > until and (done is None or done()):
            break
        w.check(now < limit, f"{what}: the work still runs after {limit} s (seen: {seen})")
        if now >= start:
            ok, name, where = focus_at(s, page)
            if not seen or seen[-1] != name:
                seen.append(name)
            w.check(ok, f"{what}: {now:.1f} s after the key the focus is on {name}, not on a control of {where}"
                        f" (seen: {seen})")
        time.sleep(every)
    w.check(seen, f"{what}: no sample taken")
    return seen


# What a screen reader reads for each control, built as it builds names from
# content (parts hidden from it left out, a labelled part read by its label):
# no name takes in the text of an icon glyph (an element of the icon font),
# and every field has a label of its own (a placeholder is no label).
NAMES = """
const hiddenFromReader = (e) => !!e.closest('[aria-hidden=true]');
const drawn = (e) => { const st = getComputedStyle(e); return st.display !== 'none' && st.visibility !== 'hidden'; };
// The text a name takes from an element's content, and the glyphs it took in.
function fromContent(el, glyphs) {
  let out = '';
  for (const c of el.childNodes) {
    if (c.nodeType === Node.TEXT_NODE) {
      if (c.textContent.trim() && el.classList.contains('material-icons')) glyphs.push(c.textContent.trim());
      out += c.textContent;
    } else if (c.nodeType === Node.ELEMENT_NODE) {
      if (c.getAttribute('aria-hidden') === 'true' || !drawn(c) || c.matches('input, select, textarea')) continue;
      out += ' ' + (c.getAttribute('aria-label') || fromContent(c, glyphs)) + ' ';
    }
  }
  return out;
}
function nameOf(el, glyphs) {
  const by = el.getAttribute('aria-labelledby');
  if (by) return by.split(/\\s+/).map(id => {
    const t = document.getElementById(id);
    return t ? (t.getAttribute('aria-label') || fromContent(t, glyphs)) : '';
  }).join(' ');
  const label = el.getAttribute('aria-label');
  if (label) return label;
  if (el.matches('input, select, textarea')) {
    const l = el.labels && el.labels[0];
    return l ? fromContent(l, glyphs) : (el.title || '');
  }
  return fromContent(el, glyphs) || el.title || '';
}
const controls = [...document.querySelectorAll(
  'button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=switch], [role=checkbox],'
  + ' [role=option], [role=menuitem], [role=link], [role=listbox], [tabindex]:not([tabindex="-1"])')]
  .filter(e => !hiddenFromReader(e) && e.getClientRects().length);
const problems = [];
for (const c of controls) {
  const glyphs = [];
  const name = nameOf(c, glyphs).replace(/\\s+/g, ' ').trim();
  if (glyphs.length) problems.push(`${c.tagName.toLowerCase()} "${name}" reads the icon words ${glyphs.join(', ')}`);
  if (c.matches('input, select, textarea') && !name) {
    problems.push(`a field without a label: ${c.outerHTML.slice(0, 160)}`);
  }
}
return [controls.length, problems];"""


def names_read_aloud(s, state):
    """On the page as it is now: no control's name holds an icon word, and
    every field has a label."""
    count, problems = w.js(s, NAMES)
    w.check(count > 0, f"{state}: controls on the page")
    w.check(not problems, f"{state}: names read aloud: {problems}")
