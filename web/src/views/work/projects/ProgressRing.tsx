// A circle whose drawn fraction is completed ÷ max(1, total).
export function ProgressRing({ completed, total }: { completed: number; total: number }) {
  const r = 14;
  const length = 2 * Math.PI * r;
  const fraction = Math.min(1, Math.max(0, completed / Math.max(1, total)));
  return (
    <svg className="progress-ring" width="36" height="36" viewBox="0 0 36 36" aria-hidden="true">
      <circle cx="18" cy="18" r={r} className="ring-track" />
      <circle cx="18" cy="18" r={r} className="ring-done" strokeDasharray={`${fraction * length} ${length}`} transform="rotate(-90 18 18)" />
    </svg>
  );
}
