/**
 * Settles once `p` settles (true) or after `ms` (false), whichever comes
 * first: a wait that can never hold the page up.
 */
export function within(p: Promise<unknown>, ms: number): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    const done = () => {
      clearTimeout(timer);
      resolve(true);
    };
    p.then(done, done);
  });
}
