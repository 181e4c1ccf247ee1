import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useId, useState, type FormEvent } from "react";
import { powersKeys } from "../../core/bots";
import { computerError } from "./errors";
import { normalisePairingCode, PAIRING_CODE_MAX } from "./pairingCode";
import { settingsApi, settingsKeys, type PairingLookup } from "./settingsApi";

/**
 * The pairing code field, the lookup and the decision. A lookup is read once per code: the
 * service counts lookups per code and per minute, and a refetch after a decision would turn the
 * answer into "already used".
 */
export function PairingForm({ initialCode }: { initialCode: string }) {
  const client = useQueryClient();
  const fieldId = useId();
  const [typed, setTyped] = useState(initialCode);
  const [enable, setEnable] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  const code = normalisePairingCode(typed);
  const lookup = useQuery({
    queryKey: settingsKeys.lookup(code ?? ""),
    queryFn: () => settingsApi.lookup(code as string),
    enabled: code !== null,
    retry: false,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    refetchOnMount: false,
  });
  const decide = useMutation({
    mutationFn: (decision: "approve" | "deny") => settingsApi.decide(code as string, decision, decision === "approve" && enable),
    onSuccess: (answer) => {
      for (const key of [settingsKeys.paired(), settingsKeys.aiSettings(), settingsKeys.bridge(), powersKeys.status()])
        void client.invalidateQueries({ queryKey: key });
      setOutcome(answer?.status === "denied" ? "Denied. That computer was not connected." : "Approved. Finish setup in the terminal on that computer.");
    },
  });
  const pending = lookup.data?.status === "pending" && outcome === null;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (pending && !decide.isPending) decide.mutate("approve");
  };
  return (
    <form className="pairing-form" onSubmit={submit}>
      <label htmlFor={fieldId} className="field-label">
        Pairing code
      </label>
      <input
        id={fieldId}
        className="field pairing-code"
        value={typed}
        maxLength={PAIRING_CODE_MAX}
        placeholder="ABCD-EFGH"
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="characters"
        spellCheck={false}
        onChange={(e) => {
          setTyped(e.target.value);
          setOutcome(null);
          setEnable(false);
          decide.reset();
        }}
      />
      {code !== null && (
        <LookupResult
          lookup={lookup}
          outcome={outcome}
          enable={enable}
          setEnable={setEnable}
          deciding={decide.isPending ? (decide.variables ?? null) : null}
          deny={() => decide.mutate("deny")}
          error={decide.isError ? computerError(decide.error) : ""}
        />
      )}
    </form>
  );
}

function LookupResult({
  lookup, outcome, enable, setEnable, deciding, deny, error,
}: {
  lookup: { isPending: boolean; isError: boolean; error: unknown; data: PairingLookup | undefined };
  outcome: string | null;
  enable: boolean;
  setEnable: (on: boolean) => void;
  deciding: "approve" | "deny" | null;
  deny: () => void;
  error: string;
}) {
  const boxId = useId();
  if (outcome) return <p className="settings-outcome" role="status">{outcome}</p>;
  if (lookup.isPending) return <p className="settings-note">Checking the code…</p>;
  if (lookup.isError || !lookup.data) return <p className="settings-error" role="alert">{computerError(lookup.error)}</p>;
  const { status, hostname, cwd } = lookup.data;
  if (status === "expired") return <p className="settings-error">This code has expired. Run the command again for a new one.</p>;
  if (status !== "pending") return <p className="settings-error">This code has already been used.</p>;
  return (
    <div className="pairing-prompt">
      <p className="pairing-question">Connect {hostname || "this computer"}?</p>
      {cwd && <p className="settings-note">Started in {cwd}</p>}
      <p className="settings-note">Only approve a computer you just set up yourself. Its bridge acts for your account.</p>
      <div className="check-row">
        <input id={boxId} type="checkbox" checked={enable} onChange={(e) => setEnable(e.target.checked)} />
        <label htmlFor={boxId}>
          Use this computer as my default AI connection
          <span className="settings-note">Leave this off to keep your current default.</span>
        </label>
      </div>
      <div className="button-row">
        <button type="submit" className="button primary" disabled={deciding !== null}>
          {deciding === "approve" ? "Approving…" : "Approve"}
        </button>
        <button type="button" className="button" disabled={deciding !== null} onClick={deny}>
          Deny
        </button>
      </div>
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
