// Keyboard of the button groups that carry the radio role: the group is one
// Tab stop (its checked button, else its first), and the arrow keys, Home and
// End move the focus and the choice inside it, wrapping at both ends.

/** The index a key moves to from `index` in a group of `count` buttons; null for a key the group does not use. */
export function radioStep(key: string, index: number, count: number): number | null {
  if (count <= 0) return null;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return (index + 1) % count;
    case 'ArrowLeft':
    case 'ArrowUp':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/** 0 for the one button of the group in the Tab order, -1 for the others. */
export function radioTabIndex(index: number, checkedIndex: number): 0 | -1 {
  return index === Math.max(0, checkedIndex) ? 0 : -1;
}

/**
 * The keydown of one radio button at `index`: a moving key focuses the target
 * button of the same group and hands its index to `choose`.
 */
export function onRadioKey(e: KeyboardEvent, index: number, choose: (index: number) => void): void {
  const group = (e.currentTarget as HTMLElement).closest('[role="radiogroup"]');
  const radios = group ? [...group.querySelectorAll<HTMLElement>('[role="radio"]')] : [];
  const next = radioStep(e.key, index, radios.length);
  if (next === null) return;
  e.preventDefault();
  radios[next].focus();
  choose(next);
}
