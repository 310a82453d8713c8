import { useEffect, useRef, useState } from 'react';

/** One animation frame of an eased figure: at least 1 toward the target, exactly the target once closer than 1. */
export function easeStep(value: number, target: number, factor: number): number {
  const diff = target - value;
  if (Math.abs(diff) < 1) return target;
  return value + Math.sign(diff) * Math.max(1, Math.abs(diff) * factor);
}

/** A figure that glides to `target`; a target of 0 shows at once. */
export function useEased(target: number, factor: number): number {
  const value = useRef(0);
  const [shown, setShown] = useState(0);
  useEffect(() => {
    if (target === 0) {
      value.current = 0;
      setShown(0);
      return;
    }
    let frame = 0;
    const tick = () => {
      value.current = easeStep(value.current, target, factor);
      setShown(Math.round(value.current));
      if (value.current !== target) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [target, factor]);
  return shown;
}
