import { useEffect, useRef, useState } from "react";
import { settingsApi } from "./settingsApi";
import { UpdatePoller, type UpdateView } from "./updatePoller";
import { checkDisabled, checkOffered, productName, STATUS_FAILED_LINE, updateLine } from "./updateStatus";

/**
 * The desktop update panel. It polls the host while shown and keeps nothing once hidden; the
 * poll runs whether or not the platform reports a network, since it only asks the host.
 */
export function UpdatePanel({ invoke = settingsApi.desktopUpdate }: { invoke?: (check: boolean) => Promise<unknown> }) {
  const poller = useRef<UpdatePoller | null>(null);
  const [view, setView] = useState<UpdateView>({ status: null, failed: false, checking: false });
  useEffect(() => {
    const live = new UpdatePoller({ invoke, onChange: setView });
    poller.current = live;
    live.start();
    return () => {
      live.stop();
      poller.current = null;
    };
  }, [invoke]);
  const { status, failed, checking } = view;
  if (!status) {
    return (
      <section className="update-panel" aria-label="App version">
        {failed && (
          <button type="button" className="button" onClick={() => void poller.current?.poll()}>
            Retry loading app version
          </button>
        )}
      </section>
    );
  }
  const line = failed ? STATUS_FAILED_LINE : updateLine(status);
  return (
    <section className="update-panel" aria-label="App version">
      <div>
        <strong>{productName(status.state)}</strong>
        <div className="settings-note">Version {status.version}</div>
      </div>
      {line && (
        <p className="settings-note update-line" role="status">
          {line}
        </p>
      )}
      {checkOffered(status.state) && (
        <button type="button" className="button" disabled={checkDisabled(status.state, checking)} onClick={() => void poller.current?.check()}>
          Check for Updates
        </button>
      )}
    </section>
  );
}
