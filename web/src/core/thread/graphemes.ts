const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** The end of the grapheme cluster holding the code unit just before `end`. */
export function clusterEnd(text: string, end: number): number {
  if (end <= 0 || end >= text.length) return Math.max(0, Math.min(end, text.length));
  const segment = segmenter.segment(text).containing(end - 1);
  return segment ? segment.index + segment.segment.length : end;
}

/** Whether `offset` lies on a grapheme cluster boundary (the end of the text counts). */
export function isClusterBoundary(text: string, offset: number): boolean {
  if (offset <= 0 || offset >= text.length) return offset === 0 || offset === text.length;
  const segment = segmenter.segment(text).containing(offset);
  return segment?.index === offset;
}
