import { useState } from "react";
import { Avatar } from "../shell";
import type { DialogContentProps } from "../shell/slots";
import { useStartChat } from "./startChat";
import "./newchat.css";

type Props = DialogContentProps;

/** "New AI": name a bot, choose its workspace, and open a chat with it. */
export function NewBotForm(props: Props) {
  const personal = props.workspaces.find((w) => w.personal);
  const teams = props.workspaces.filter((w) => !w.personal);
  const [name, setName] = useState("");
  const [team, setTeam] = useState(personal?.id ?? "");
  const chat = useStartChat(props);
  const available = props.workspaces.some((w) => w.id === team);
  const isPersonal = team === personal?.id;
  return (
    <form
      className="newchat"
      aria-label="New AI"
      onSubmit={(e) => {
        e.preventDefault();
        if (chat.pending || !available) return;
        void chat.start({ workspace: team, name: name.trim() || "Assistant" });
      }}
    >
      <div className="newbot-avatar">
        <Avatar name={name || "Assistant"} bot size={68} />
      </div>
      <label className="field-label">
        Bot name
        <input className="field" placeholder="Assistant" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      {(teams.length > 0 || !isPersonal) && (
        <label className="field-label">
          Workspace
          <select className="field" value={team} onChange={(e) => setTeam(e.target.value)}>
            {personal && <option value={personal.id}>Personal</option>}
            {teams.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
            {!available && (
              <option value={team} disabled>
                Team unavailable
              </option>
            )}
          </select>
        </label>
      )}
      <p className="hint">
        {isPersonal
          ? "Only you can see this bot and its chat."
          : "Teammates can find this bot for tasks. Only you can chat with it until you share access. Your conversations stay private."}{" "}
        Replies use your AI settings.
      </p>
      {props.startError && <p className="error" role="alert">{props.startError}</p>}
      <button type="submit" className="button primary" disabled={chat.pending || !available}>
        {chat.pending ? "Creating…" : "Start chat"}
      </button>
    </form>
  );
}
