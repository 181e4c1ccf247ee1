import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useId, useState, type FormEvent } from "react";
import { connectionOf, keyFormBody, MODEL_MAX, PROVIDERS, type AiSettings, type Provider } from "./aiConnections";
import { messageOf } from "./errors";
import { settingsApi, settingsKeys } from "./settingsApi";

/** Saving or replacing one provider's API key. The typed key lives only in this form. */
export function KeyForm({ settings }: { settings: AiSettings }) {
  const client = useQueryClient();
  const id = useId();
  const [provider, setProvider] = useState<Provider>("openai");
  const existing = connectionOf(settings, provider);
  const [key, setKey] = useState("");
  const [model, setModel] = useState(existing?.model ?? "");
  const [result, setResult] = useState("");
  const save = useMutation({
    mutationFn: () => settingsApi.saveKey(keyFormBody(provider, model, key)),
    onMutate: () => setResult(""),
    onSuccess: async () => {
      setKey("");
      await client.invalidateQueries({ queryKey: settingsKeys.aiSettings() });
      setModel(connectionOf(client.getQueryData<AiSettings>(settingsKeys.aiSettings()), provider)?.model ?? "");
      setResult("Connection saved");
    },
    onError: (e) => setResult(messageOf(e)),
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!save.isPending) save.mutate();
  };
  return (
    <form className="key-form" onSubmit={submit}>
      <label className="field-label" htmlFor={`${id}-provider`}>
        Provider
      </label>
      <select
        id={`${id}-provider`}
        className="field"
        value={provider}
        onChange={(e) => {
          const next = e.target.value as Provider;
          setProvider(next);
          setKey("");
          setResult("");
          setModel(connectionOf(settings, next)?.model ?? "");
        }}
      >
        {PROVIDERS.map((p) => (
          <option key={p.id} value={p.id}>
            {p.label}
          </option>
        ))}
      </select>
      <label className="field-label" htmlFor={`${id}-key`}>
        API key
      </label>
      <input
        id={`${id}-key`}
        className="field"
        type="password"
        required
        autoComplete="off"
        value={key}
        placeholder={existing ? "Enter a replacement key" : "Paste key"}
        onChange={(e) => setKey(e.target.value)}
      />
      <label className="field-label" htmlFor={`${id}-model`}>
        Preferred model
      </label>
      <input
        id={`${id}-model`}
        className="field"
        value={model}
        maxLength={MODEL_MAX}
        placeholder="Provider default"
        onChange={(e) => setModel(e.target.value)}
      />
      <div className="button-row">
        <button type="submit" className="button primary" disabled={save.isPending}>
          {save.isPending ? "Saving…" : existing ? "Replace key" : "Save key"}
        </button>
        {result && (
          <span className={save.isError ? "settings-error" : "settings-outcome"} role="status">
            {result}
          </span>
        )}
      </div>
    </form>
  );
}
