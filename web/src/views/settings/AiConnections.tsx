import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { isDesktop } from "../../core/api";
import {
  chatGptButtonText, checkSignInLocation, connectionTitle, providerLabel, type AiSettings, type Connection,
} from "./aiConnections";
import { messageOf } from "./errors";
import { KeyForm } from "./KeyForm";
import { settingsApi, settingsKeys, SIGN_IN_ORIGIN } from "./settingsApi";

/** The content of "AI connections": the models in use, saved keys, ChatGPT sign-in and the key form. */
export function AiConnections({ navigate = (url: string) => globalThis.location.assign(url) }: { navigate?: (url: string) => void }) {
  const settings = useQuery({ queryKey: settingsKeys.aiSettings(), queryFn: settingsApi.aiSettings });
  if (!settings.data) {
    if (settings.isError)
      return (
        <button type="button" className="button" onClick={() => void settings.refetch()}>
          Retry loading AI settings
        </button>
      );
    return <p className="settings-note">Loading connections…</p>;
  }
  const data = settings.data;
  return (
    <div className="ai-connections">
      <ul className="connection-list">
        {data.platform_model && (
          <li>
            <strong>Kestrelvane AI</strong>
            <span className="settings-note">{data.platform_model}</span>
          </li>
        )}
        {(data.team_models ?? []).map((m) => (
          <li key={m.id}>
            <strong>{m.team_name}</strong>
            <span className="settings-note">
              {m.label} · {m.model}
            </span>
          </li>
        ))}
        {(data.connections ?? []).map((c) => (
          <ConnectionRow key={c.provider} connection={c} />
        ))}
      </ul>
      {!isDesktop() && data.oauth_providers?.openai && <ChatGptSignIn settings={data} navigate={navigate} />}
      <KeyForm settings={data} />
    </div>
  );
}

function ConnectionRow({ connection }: { connection: Connection }) {
  const client = useQueryClient();
  const label = providerLabel(connection.provider);
  const [asking, setAsking] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (asking) cancelRef.current?.focus();
  }, [asking]);
  const remove = useMutation({
    mutationFn: () => settingsApi.removeKey(connection.provider),
    onSuccess: () => client.invalidateQueries({ queryKey: settingsKeys.aiSettings() }),
  });
  return (
    <li className="connection-row">
      <div>
        <strong>{connectionTitle(connection)}</strong>
        {connection.model && <span className="settings-note">{connection.model}</span>}
      </div>
      {!asking ? (
        <button type="button" className="button small" onClick={() => setAsking(true)}>
          Disconnect {label}
        </button>
      ) : (
        <div className="confirm">
          <span>Disconnect {label}? Bots using it will need another connection.</span>
          <button type="button" className="button small" ref={cancelRef} onClick={() => setAsking(false)}>
            Cancel
          </button>
          <button type="button" className="button small danger" disabled={remove.isPending} onClick={() => remove.mutate()}>
            Disconnect
          </button>
        </div>
      )}
      {remove.isError && (
        <p className="settings-error" role="alert">
          {messageOf(remove.error)}
        </p>
      )}
    </li>
  );
}

function ChatGptSignIn({ settings, navigate }: { settings: AiSettings; navigate: (url: string) => void }) {
  const start = useMutation({
    mutationFn: async () => checkSignInLocation(await settingsApi.chatGptStart(), SIGN_IN_ORIGIN),
    onSuccess: (url) => navigate(url),
  });
  return (
    <div className="chatgpt">
      <button type="button" className="button" disabled={start.isPending} onClick={() => start.mutate()}>
        {chatGptButtonText(settings)}
      </button>
      {start.isError && (
        <p className="settings-error" role="alert">
          {messageOf(start.error)}
        </p>
      )}
    </div>
  );
}
