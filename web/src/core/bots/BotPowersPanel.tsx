import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { LoadingRule } from "./LoadingRule";
import type { OwnBot } from "./ownActiveBots";
import { powersApi, powersKeys, type Connector, type Memory } from "./powersApi";
import { PersonaEditor, saveError } from "./PersonaEditor";
import {
  addressHost, checkGitHubToken, connectorBody, countWords, FINE_GRAINED_PREFIX, scheduleLine, searchProviderName, whenText,
  type Schedule,
} from "./powersRules";
import "./bots.css";

const GITHUB_TOKEN_URL =
  "https://github.com/settings/tokens/new?scopes=repo,workflow,read:org&description=Kestrelvane%20bots";

/** Connectors, the user's bots' persona, schedules and memories, and the status summary. */
export function BotPowersPanel({ bots }: { bots: readonly OwnBot[] }) {
  return (
    <div className="powers">
      <ConnectorsSection />
      <BotsSection bots={bots} />
      <StatusSection />
    </div>
  );
}

/** "Remove" that first asks in place. */
function RemoveButton({ name, remove }: { name: string; remove: () => Promise<void> }) {
  const [asking, setAsking] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const mutation = useMutation({ mutationFn: remove, onSuccess: () => setAsking(false) });
  useEffect(() => {
    if (asking) cancelRef.current?.focus();
  }, [asking]);
  if (!asking) {
    return (
      <button type="button" className="button small" aria-label={`Remove ${name}`} onClick={() => setAsking(true)}>
        Remove
      </button>
    );
  }
  return (
    <div className="confirm">
      <span>Remove {name}?</span>
      <button type="button" className="button small" ref={cancelRef} onClick={() => setAsking(false)}>
        Cancel
      </button>
      <button type="button" className="button small danger" disabled={mutation.isPending} onClick={() => mutation.mutate()}>
        {mutation.isPending ? "Removing…" : "Remove"}
      </button>
      {mutation.isError && <p className="error" role="alert">{saveError(mutation.error)}</p>}
    </div>
  );
}

function ConnectorsSection() {
  const client = useQueryClient();
  const connectors = useQuery({ queryKey: powersKeys.connectors(), queryFn: powersApi.connectors });
  const joinList = (connector: Connector) => {
    client.setQueryData<Connector[]>(powersKeys.connectors(), (list) => [...(list ?? []).filter((c) => c.id !== connector.id), connector]);
    void client.invalidateQueries({ queryKey: powersKeys.status() });
  };
  return (
    <section className="powers-section" aria-labelledby="powers-connectors">
      <h3 id="powers-connectors">Connectors</h3>
      <p className="hint">
        A connector lets your bots use tools from another service. Connect GitHub in one step, or add any remote tool server (MCP). After
        reading the web, a bot asks you before using a tool that changes things.
      </p>
      {connectors.data && <GitHubCard connected={connectors.data.some((c) => c.slug === "github")} onConnected={joinList} />}
      {!connectors.data ? (
        <LoadingRule name="connectors" query={connectors} />
      ) : connectors.data.length === 0 ? (
        <p className="powers-state">No connectors yet.</p>
      ) : (
        <ul className="powers-list">
          {connectors.data.map((c) => (
            <ConnectorItem key={c.id} connector={c} />
          ))}
        </ul>
      )}
      <AddConnector onAdded={joinList} />
    </section>
  );
}

function GitHubCard({ connected, onConnected }: { connected: boolean; onConnected: (c: Connector) => void }) {
  const [open, setOpen] = useState(false);
  const [token, setToken] = useState("");
  const [error, setError] = useState("");
  const connect = useMutation({
    mutationFn: (value: string) => powersApi.connectGitHub(value),
    onSuccess: (connector) => {
      onConnected(connector);
      setOpen(false);
      setToken("");
    },
    onError: (e) => setError(saveError(e)),
  });
  return (
    <div className="powers-card">
      <div className="powers-card-head">
        <strong>GitHub</strong>
        {connected && <span className="powers-ok">Connected</span>}
      </div>
      <p className="hint">Your bots can find any of your repositories, clone them, push branches, open pull requests and merge them.</p>
      {!connected && !open && (
        <button type="button" className="button" onClick={() => setOpen(true)}>
          Connect GitHub
        </button>
      )}
      {!connected && open && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            const checked = checkGitHubToken(token);
            if ("error" in checked) {
              setError(checked.error);
              return;
            }
            setError("");
            connect.mutate(checked.token);
          }}
        >
          <label className="field-label">
            Personal access token
            <input
              className="field"
              type="password"
              autoFocus
              autoComplete="off"
              placeholder={`${FINE_GRAINED_PREFIX}…`}
              value={token}
              onChange={(e) => setToken(e.target.value)}
            />
          </label>
          <p className="hint">
            The token is stored encrypted and never shown again. The link below asks GitHub for the repo, workflow and read:org access bots
            need.
          </p>
          <a href={GITHUB_TOKEN_URL} target="_blank" rel="noopener noreferrer">
            Create a token on GitHub
          </a>
          {error && <p className="error" role="alert">{error}</p>}
          <div className="button-row">
            <button type="button" className="button" onClick={() => setOpen(false)}>
              Cancel
            </button>
            <button type="submit" className="button primary" disabled={connect.isPending}>
              {connect.isPending ? "Connecting…" : "Connect"}
            </button>
          </div>
        </form>
      )}
    </div>
  );
}

function ConnectorItem({ connector }: { connector: Connector }) {
  const client = useQueryClient();
  const replace = (next: Connector) =>
    client.setQueryData<Connector[]>(powersKeys.connectors(), (list) => (list ?? []).map((c) => (c.id === next.id ? next : c)));
  const [error, setError] = useState("");
  const enable = useMutation({
    mutationFn: (enabled: boolean) => powersApi.enableConnector(connector.id, enabled),
    onMutate: () => setError(""),
    onSuccess: replace,
    onError: (e) => setError(saveError(e)),
  });
  const sync = useMutation({
    mutationFn: () => powersApi.syncConnector(connector.id),
    onMutate: () => setError(""),
    onSuccess: replace,
    onError: (e) => setError(saveError(e)),
  });
  const tools = connector.tools ?? [];
  const changing = tools.filter((t) => !t.read_only).length;
  const checked = enable.isPending ? Boolean(enable.variables) : connector.enabled;
  return (
    <li className="powers-item">
      <div className="powers-item-head">
        <div>
          <strong>{connector.name}</strong>
          <div className="hint">
            {addressHost(connector.url)} · {countWords(tools.length, "tool")}
          </div>
        </div>
        <label className="switch">
          <input
            type="checkbox"
            role="switch"
            aria-label={`Let bots use ${connector.name}`}
            checked={checked}
            disabled={enable.isPending}
            onChange={(e) => enable.mutate(e.target.checked)}
          />
        </label>
      </div>
      {connector.last_error && (
        <p className="error">
          <span className="visually-hidden">Last error: </span>
          {connector.last_error}
        </p>
      )}
      <details>
        <summary>Tools{changing > 0 ? ` (${changing} can change things)` : ""}</summary>
        <ul className="powers-tools">
          {tools.map((t) => (
            <li key={t.name}>
              <code>{t.name}</code>
              {!t.read_only && <span className="powers-warn">Changes things</span>}
              {t.description && <div className="hint">{t.description}</div>}
            </li>
          ))}
        </ul>
      </details>
      <div className="button-row">
        <button type="button" className="button small" disabled={sync.isPending} onClick={() => sync.mutate()}>
          {sync.isPending ? "Syncing…" : "Sync"}
        </button>
        <RemoveButton
          name={connector.name}
          remove={async () => {
            await powersApi.removeConnector(connector.id);
            client.setQueryData<Connector[]>(powersKeys.connectors(), (list) => (list ?? []).filter((c) => c.id !== connector.id));
            void client.invalidateQueries({ queryKey: powersKeys.status() });
          }}
        />
      </div>
      {error && <p className="error" role="alert">{error}</p>}
    </li>
  );
}

function AddConnector({ onAdded }: { onAdded: (c: Connector) => void }) {
  const [form, setForm] = useState({ name: "", url: "", secret: "", headerName: "Authorization" });
  const [error, setError] = useState("");
  const details = useRef<HTMLDetailsElement>(null);
  const add = useMutation({
    mutationFn: (body: Record<string, string>) => powersApi.addConnector(body),
    onSuccess: (connector) => {
      onAdded(connector);
      setForm({ name: "", url: "", secret: "", headerName: "Authorization" });
      if (details.current) details.current.open = false;
    },
    onError: (e) => setError(saveError(e)),
  });
  const set = (name: keyof typeof form) => (e: { target: { value: string } }) => setForm({ ...form, [name]: e.target.value });
  return (
    <details className="powers-card" ref={details}>
      <summary>Add connector</summary>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const result = connectorBody(form);
          if ("error" in result) {
            setError(result.error);
            return;
          }
          setError("");
          add.mutate(result.body);
        }}
      >
        <label className="field-label">
          Name
          <input className="field" required maxLength={60} value={form.name} onChange={set("name")} />
        </label>
        <label className="field-label">
          Server address
          <input
            className="field"
            type="url"
            required
            placeholder="https://"
            pattern="https://.+"
            title="An address that starts with https://"
            value={form.url}
            onChange={set("url")}
          />
        </label>
        <label className="field-label">
          Secret (optional)
          <input className="field" type="password" autoComplete="off" value={form.secret} onChange={set("secret")} />
          <span className="hint">Sent to the server with each request. It is stored safely and never shown again.</span>
        </label>
        <label className="field-label">
          Header for the secret
          <input className="field" value={form.headerName} onChange={set("headerName")} />
        </label>
        {error && <p className="error" role="alert">{error}</p>}
        <button type="submit" className="button primary" disabled={add.isPending}>
          {add.isPending ? "Adding…" : "Add connector"}
        </button>
      </form>
    </details>
  );
}

function BotsSection({ bots }: { bots: readonly OwnBot[] }) {
  const [chosen, setChosen] = useState(bots[0]?.id ?? "");
  const [editing, setEditing] = useState(false);
  const [saved, setSaved] = useState(false);
  const bot = bots.find((b) => b.id === chosen) ?? bots[0];
  return (
    <section className="powers-section" aria-labelledby="powers-bots">
      <h3 id="powers-bots">Your bots</h3>
      {!bot ? (
        <p className="hint">Create a bot of your own to see it here.</p>
      ) : (
        <>
          {bots.length > 1 ? (
            <label className="field-label">
              Bot
              <select
                className="field"
                value={bot.id}
                onChange={(e) => {
                  setChosen(e.target.value);
                  setEditing(false);
                  setSaved(false);
                }}
              >
                {bots.map((b) => (
                  <option key={b.id} value={b.id}>
                    {b.name}
                  </option>
                ))}
              </select>
            </label>
          ) : (
            <strong>{bot.name}</strong>
          )}
          <h4>Persona</h4>
          <p className="hint">Set this bot’s name, role, personality and instructions.</p>
          {editing ? (
            <PersonaEditor
              key={bot.id}
              bot={bot.id}
              done={() => {
                setEditing(false);
                setSaved(true);
              }}
              cancel={() => setEditing(false)}
            />
          ) : (
            <div className="button-row">
              <button
                type="button"
                className="button"
                aria-label={`Edit persona for ${bot.name}`}
                onClick={() => {
                  setEditing(true);
                  setSaved(false);
                }}
              >
                Edit persona
              </button>
              {saved && <span className="powers-ok">Saved.</span>}
            </div>
          )}
          <p className="hint">
            Bots create schedules and memories when you ask in chat, like “remind me every Monday” or “remember that”. You can remove them
            here.
          </p>
          <Schedules bot={bot.id} />
          <Memories bot={bot.id} />
        </>
      )}
    </section>
  );
}

function Schedules({ bot }: { bot: string }) {
  const client = useQueryClient();
  const schedules = useQuery({ queryKey: powersKeys.schedules(bot), queryFn: () => powersApi.schedules(bot) });
  return (
    <div>
      <h4>Schedules</h4>
      {!schedules.data ? (
        <LoadingRule name="schedules" query={schedules} />
      ) : schedules.data.length === 0 ? (
        <p className="powers-state">No schedules yet.</p>
      ) : (
        <ul className="powers-list">
          {schedules.data.map((s: Schedule) => (
            <li key={s.id} className="powers-item" data-status={s.status}>
              <strong>{s.title}</strong>
              <div className="hint">{scheduleLine(s)}</div>
              {s.prompt && <p>{s.prompt}</p>}
              {s.last_result && (
                <p className="hint">
                  Last result{s.last_run_at && whenText(s.last_run_at) ? ` (${whenText(s.last_run_at)})` : ""}: {s.last_result}
                </p>
              )}
              <RemoveButton
                name={`schedule “${s.title}”`}
                remove={async () => {
                  await powersApi.removeSchedule(s.id);
                  client.setQueryData<Schedule[]>(powersKeys.schedules(bot), (list) => (list ?? []).filter((x) => x.id !== s.id));
                }}
              />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Memories({ bot }: { bot: string }) {
  const client = useQueryClient();
  const memories = useQuery({ queryKey: powersKeys.memories(bot), queryFn: () => powersApi.memories(bot) });
  return (
    <div>
      <h4>Memories</h4>
      {!memories.data ? (
        <LoadingRule name="memories" query={memories} />
      ) : memories.data.length === 0 ? (
        <p className="powers-state">No memories yet.</p>
      ) : (
        <ul className="powers-list">
          {memories.data.map((m: Memory, i) => (
            <li key={m.id} className="powers-item">
              <p>{m.content}</p>
              <div className="hint">Updated {whenText(m.updated_at)}</div>
              <RemoveButton
                name={`memory ${i + 1}`}
                remove={async () => {
                  await powersApi.removeMemory(m.id);
                  client.setQueryData<Memory[]>(powersKeys.memories(bot), (list) => (list ?? []).filter((x) => x.id !== m.id));
                }}
              />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function StatusSection() {
  const status = useQuery({ queryKey: powersKeys.status(), queryFn: powersApi.status });
  const computer = status.data?.computer ?? undefined;
  const kinds = [computer?.agent ? "agent" : "", computer?.shell ? "shell" : ""].filter(Boolean);
  return (
    <section className="powers-section" aria-labelledby="powers-status">
      <h3 id="powers-status">Status</h3>
      {!status.data ? (
        <LoadingRule name="status" query={status} />
      ) : (
        <dl className="powers-status">
          <dt>Web search</dt>
          <dd>{searchProviderName(status.data.web_search)}</dd>
          <dt>Your computer</dt>
          <dd>
            <span className={`dot${computer?.online ? " online" : ""}`} aria-hidden="true" />
            {computer?.online ? "Online" : "Offline"}
            {computer?.hostname ? ` · ${computer.hostname}` : ""}
            <div className="hint">{kinds.length > 0 ? `Jobs allowed: ${kinds.join(", ")}` : "No jobs allowed"}</div>
          </dd>
        </dl>
      )}
      <p className="hint">To let bots work on your computer, open My account, then Your computer.</p>
    </section>
  );
}
