import type { ReactNode } from "react";
import { isDesktop } from "../api";
import { useCopyWithFeedback } from "../shell/copyWithFeedback";
import { checkLink } from "./checkLink";

/** A link that never navigates by itself: the desktop copies it, a browser asks before opening. */
export function MessageLink({ href, children }: { href: string | undefined; children?: ReactNode }) {
  const { copy, result } = useCopyWithFeedback();
  const link = href === undefined ? null : checkLink(href);
  if (!link || href === undefined) return <>{children}</>;
  const desktop = isDesktop();
  const host = link.url.host;
  return (
    <>
      <button
        type="button"
        className="thread-link"
        title={desktop ? `Copy link to ${host}` : `Open ${host}`}
        onClick={() => {
          if (desktop) {
            void copy(href);
            return;
          }
          if (link.ask && !window.confirm(`Open external link?\n${host}`)) return;
          window.open(link.url.href, "_blank", "noopener,noreferrer");
        }}
      >
        {children}
      </button>
      {desktop && result && <span className="copy-result">{result}</span>}
    </>
  );
}
