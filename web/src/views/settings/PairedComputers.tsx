import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { powersKeys } from "../../core/bots";
import { computerError } from "./errors";
import { settingsApi, settingsKeys, type PairedComputer } from "./settingsApi";
import { timeOrNever } from "./timeText";

/** "Paired computers": each computer's bridge sign-in, with Disconnect. */
export function PairedComputers() {
  const paired = useQuery({ queryKey: settingsKeys.paired(), queryFn: settingsApi.paired });
  let body;
  if (!paired.data) body = <p className="settings-note">{paired.isError ? "Couldn’t load paired computers." : "Loading…"}</p>;
  else if (paired.data.length === 0) body = <p className="settings-note">None yet.</p>;
  else
    body = (
      <ul className="paired-list">
        {paired.data.map((c) => (
          <PairedRow key={c.id} computer={c} />
        ))}
      </ul>
    );
  return (
    <div className="settings-block">
      <h5>Paired computers</h5>
      {body}
      <p className="settings-note">
        Disconnecting signs the bridge out at once. To change the folder or what bots may do, run the install command again on that computer.
      </p>
    </div>
  );
}

function PairedRow({ computer }: { computer: PairedComputer }) {
  const client = useQueryClient();
  const name = computer.label || "Computer";
  const [asking, setAsking] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (asking) cancelRef.current?.focus();
  }, [asking]);
  const disconnect = useMutation({
    mutationFn: () => settingsApi.disconnect(computer.id),
    onSuccess: () => {
      client.setQueryData<PairedComputer[]>(settingsKeys.paired(), (list) => (list ?? []).filter((c) => c.id !== computer.id));
      void client.invalidateQueries({ queryKey: powersKeys.status() });
    },
  });
  return (
    <li className="paired-row">
      <div>
        <strong>{name}</strong>
        <div className="settings-note">
          Paired {timeOrNever(computer.created_at)} · last used {timeOrNever(computer.last_used_at)}
        </div>
      </div>
      {!asking ? (
        <button type="button" className="button small" aria-label={`Disconnect ${name}`} onClick={() => setAsking(true)}>
          Disconnect
        </button>
      ) : (
        <div className="confirm">
          <span>Disconnect {name}?</span>
          <button type="button" className="button small" ref={cancelRef} onClick={() => setAsking(false)}>
            Cancel
          </button>
          <button type="button" className="button small danger" disabled={disconnect.isPending} onClick={() => disconnect.mutate()}>
            {disconnect.isPending ? "Disconnecting…" : "Disconnect"}
          </button>
        </div>
      )}
      {disconnect.isError && (
        <p className="settings-error" role="alert">
          {computerError(disconnect.error)}
        </p>
      )}
    </li>
  );
}
