import { isDesktop } from "../../core/api";

export const TAILSCALE_DOWNLOAD = "https://tailscale.com/download";

/** "Tailscale": a link to its download page in a browser, plain text in the desktop window (which opens no links). */
export function TailscaleName() {
  if (isDesktop()) return <>Tailscale</>;
  return (
    <a href={TAILSCALE_DOWNLOAD} target="_blank" rel="noreferrer noopener">
      Tailscale
    </a>
  );
}
