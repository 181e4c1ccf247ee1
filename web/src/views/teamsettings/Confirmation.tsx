// The confirmation of one admin action, in place of the panel.
import { useState } from "react";
import type { TeamMember } from "../work/members";
import { ACTION_LABELS, confirmationText, DANGEROUS, primaryDisabled, type ActionInput, type TeamAction, type TeamRecord } from "./rules";

export interface Choice extends ActionInput {
  action: TeamAction;
  memberName?: string;
}

export interface ConfirmationProps {
  team: TeamRecord;
  userId: string;
  choice: Choice;
  member: TeamMember | undefined;
  sending: boolean;
  error: string;
  onCancel: () => void;
  onConfirm: (choice: Choice) => void;
}

export function Confirmation({ team, userId, choice, member, sending, error, onCancel, onConfirm }: ConfirmationProps) {
  const [name, setName] = useState(choice.name ?? team.name);
  const [description, setDescription] = useState(choice.description ?? "");
  const [typed, setTyped] = useState("");
  const { action } = choice;
  const disabled = primaryDisabled({ action, team, userId, sending, typedName: typed, renameName: name, member });
  const who = member?.name ?? choice.memberName ?? "";

  return (
    <form
      className="team-confirm"
      onSubmit={(event) => {
        event.preventDefault();
        if (!disabled) onConfirm({ ...choice, name, description, typedName: typed });
      }}
    >
      <h3>{team.name}</h3>
      {action === "rename" ? (
        <>
          <label className="field">
            Team name
            <input required value={name} maxLength={80} onChange={(event) => setName(event.target.value)} autoFocus />
          </label>
          <label className="field">
            Description
            <input value={description} maxLength={500} onChange={(event) => setDescription(event.target.value)} />
          </label>
        </>
      ) : (
        <p>{confirmationText(action, who)}</p>
      )}
      {action === "delete" && (
        <label className="field">
          {`Type ${team.name} to confirm`}
          <input required value={typed} onChange={(event) => setTyped(event.target.value)} autoComplete="off" autoFocus />
        </label>
      )}
      {error && (
        <p className="work-error" role="alert">
          {error}
        </p>
      )}
      <div className="button-row end">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className={DANGEROUS.has(action) ? "button primary danger" : "button primary"} disabled={disabled}>
          {sending ? "Saving…" : ACTION_LABELS[action]}
        </button>
      </div>
    </form>
  );
}
