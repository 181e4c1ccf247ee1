// "Pin to top" in the options dialog scrolls the list, which lives in another component.
const listeners = new Set<() => void>();

export function requestScrollTop(): void {
  for (const l of listeners) l();
}

export function onScrollTop(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
