import { dotColour } from "./rules";

/** The coloured dot beside a status; decorative, since its text stands beside it. */
export function StatusDot({ status }: { status: string }) {
  return <span className={`code-dot ${dotColour(status)}`} aria-hidden="true" />;
}
