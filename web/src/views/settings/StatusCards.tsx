import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useId, useState } from "react";
import { powersApi, powersKeys } from "../../core/bots";
import {
  ACCESS_LABELS, accessCeiling, accessOptions, applyingNote, botsUseLine, cardRows, computerCards, pickerValue,
  type AccessLevel, type ComputerCard, type HarnessComputer,
} from "./computerCards";
import { computerError } from "./errors";
import { settingsApi, settingsKeys } from "./settingsApi";
import { mediumDateTime } from "./timeText";

export const STATUS_POLL_MS = 15_000;

/** "Status": one card per computer from the harness status and the bridge status. */
export function StatusCards() {
  const harness = useQuery({ queryKey: powersKeys.status(), queryFn: powersApi.status, refetchInterval: STATUS_POLL_MS });
  const bridge = useQuery({ queryKey: settingsKeys.bridge(), queryFn: settingsApi.bridgeStatus, refetchInterval: STATUS_POLL_MS });
  const computer = harness.data?.computer as HarnessComputer | null | undefined;
  let body;
  if (!computer) {
    body = <p className="settings-note">{harness.isError ? "Couldn’t load your computer’s status." : "Loading…"}</p>;
  } else {
    const cards = computerCards(computer, bridge.data);
    const line = botsUseLine(cards);
    body =
      cards.length === 0 ? (
        <p className="settings-note">No computer is connected yet.</p>
      ) : (
        <>
          <ul className="computer-cards">
            {cards.map((card, i) => (
              <Card key={card.id ?? `card-${i}`} card={card} cards={cards} bridge={bridge.data} />
            ))}
          </ul>
          {line && <p className="settings-note">{line}</p>}
        </>
      );
  }
  return (
    <div className="settings-block">
      <h5>Status</h5>
      {body}
    </div>
  );
}

function Card({ card, cards, bridge }: { card: ComputerCard; cards: ComputerCard[]; bridge: Parameters<typeof cardRows>[2] }) {
  const seen = !card.online ? mediumDateTime(card.last_seen_at) : null;
  return (
    <li className="computer-card" aria-label={card.name}>
      <div className="computer-card-head">
        <strong>{card.name}</strong>
        <span className="computer-state">
          <span className={`dot${card.online ? " online" : ""}`} aria-hidden="true" />
          {card.online ? "Online" : "Offline"}
          {seen && ` · Last seen ${seen}`}
        </span>
      </div>
      <dl className="computer-rows">
        {cardRows(card, cards, bridge).map(([name, value]) => (
          <div key={name}>
            <dt>{name}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {card.id && <AccessPicker card={card} id={card.id} />}
    </li>
  );
}

function AccessPicker({ card, id }: { card: ComputerCard; id: string }) {
  const client = useQueryClient();
  const selectId = useId();
  const [sending, setSending] = useState<AccessLevel | null>(null);
  const [error, setError] = useState("");
  const change = useMutation({
    mutationFn: (level: AccessLevel) => settingsApi.setAccess(id, level),
    onMutate: (level) => {
      setSending(level);
      setError("");
    },
    // Stays pending until the status shows the new level, so the picker never jumps back.
    onSuccess: () => client.invalidateQueries({ queryKey: powersKeys.status() }),
    onError: (e) => setError(computerError(e)),
    onSettled: () => setSending(null),
  });
  const ceiling = accessCeiling(card);
  if (ceiling === "off")
    return <p className="settings-note">To change this from the app, run the install command on this computer again and allow changes.</p>;
  const applying = applyingNote(card);
  return (
    <div className="access-picker">
      <label htmlFor={selectId}>Bots can</label>
      <select
        id={selectId}
        className="field"
        value={pickerValue(card, sending)}
        disabled={change.isPending}
        onChange={(e) => change.mutate(e.target.value as AccessLevel)}
      >
        {accessOptions(ceiling).map((level) => (
          <option key={level} value={level}>
            {ACCESS_LABELS[level]}
          </option>
        ))}
      </select>
      {applying && <p className="settings-note">{applying}</p>}
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
