import { Check } from "lucide-react";
import type { DialogContentProps } from "../shell/slots";
import { Avatar } from "../shell";
import { entryKey } from "./entryKeys";
import { FolderActions } from "./EntryOptions";
import { useInboxModel } from "./useInboxModel";

type Props = DialogContentProps;

/** Choose which own bot stays at the top of Messages. */
export function MyBotChooser(props: Props) {
  const { model, store } = useInboxModel(props.inbox, props.userId, props.workspaces);
  return (
    <div className="sheet-options">
      <div className="sheet-list" role="list">
        {model.ownBots.map((bot) => (
          <button
            key={bot.id}
            type="button"
            role="listitem"
            className="sheet-option"
            onClick={() => {
              store.changePin("primary", `bot:${bot.id}`);
              props.setSearch("");
              props.setFilter("All");
              props.close();
            }}
          >
            <Avatar name={bot.name} bot size={32} avatar={bot.avatar} decorative />
            <span>{bot.name}</span>
            {model.pinned?.id === bot.id && <Check size={16} aria-label="Pinned" />}
          </button>
        ))}
      </div>
      <button type="button" className="sheet-option" onClick={() => props.openDialog("bot")}>
        New AI
      </button>
      <p className="hint">Choose which bot stays at the top of Messages on all your devices.</p>
      {model.pinned && <FolderActions store={store} keyName={entryKey(model.pinned)} close={props.close} />}
    </div>
  );
}
