import { useEffect, useRef, useState } from "react";
import { isDesktop, SERVICE_WEB_ORIGIN } from "../../core/api";
import { INSTALL_SYSTEMS, installCommand, installSystemFor, serviceBase, shellOf, type InstallSystem } from "./installCommand";
import { TailscaleName } from "./TailscaleName";

export const COPIED_MS = 1600;

/** The three install steps with the command for the chosen system. */
export function InstallSteps() {
  const [system, setSystem] = useState<InstallSystem>(() => installSystemFor(globalThis.navigator?.userAgent ?? ""));
  const command = installCommand(system, serviceBase(isDesktop(), SERVICE_WEB_ORIGIN, globalThis.location.origin));
  const shell = shellOf(system);
  return (
    <div className="install-steps">
      <div role="tablist" aria-label="Your computer’s system" className="install-tabs">
        {INSTALL_SYSTEMS.map((s) => (
          <button key={s.id} type="button" role="tab" aria-selected={s.id === system} onClick={() => setSystem(s.id)}>
            {s.tab}
          </button>
        ))}
      </div>
      <ol>
        <li>
          Open {shell} on the computer and run:
          <div className="install-command">
            <code>{command}</code>
            <CopyCommand text={command} />
          </div>
        </li>
        <li>Enter the code it shows below and approve it.</li>
        <li>
          Back in {shell}, pick the folder bots may work in and what they may do there. The bridge then starts by itself whenever you sign in.
        </li>
      </ol>
      <p className="settings-note">
        The command downloads the bridge program for that computer; nothing else needs to be installed. Nothing on the computer listens for
        connections: it reaches out to Kestrelvane. To let bots reach your other machines, put this computer on <TailscaleName /> and choose Full
        access during setup.
      </p>
    </div>
  );
}

function CopyCommand({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <button type="button" className="button small" onClick={() => void copy()}>
      {copied ? "Copied" : "Copy command"}
    </button>
  );
}
