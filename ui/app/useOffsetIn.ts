import { useLayoutEffect, useState, type RefObject } from 'react';

// How far below the top of its scrolling box an element begins (the box's own padding and what
// stands above it), for a list that draws only the rows in view.
export function useOffsetIn(scroller: RefObject<HTMLElement | null>, inner: RefObject<HTMLElement | null>): number {
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    const box = scroller.current;
    const el = inner.current;
    if (!box || !el) return;
    setOffset(Math.round(el.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop));
  }, [scroller, inner]);
  return offset;
}
