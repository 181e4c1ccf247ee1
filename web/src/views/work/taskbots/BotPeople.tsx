// Who works on the task: the lead first, then every helper with its owner; and the user's own
// picker to add, change or share a bot, with "Remove my bot".
import { Avatar } from "../../../core/shell";
import type { ActionRunner } from "../useActionRunner";
import { joinTask, leaveTask } from "./taskBotApi";
import { joinableBots, myHelper, type Helper, type TaskBotsRecord } from "./taskBotRules";

export function helperLine(h: Helper): string {
  const lead = h.active === false ? "Unavailable · " : h.shared ? "Shared by " : "Helping ";
  return lead + h.user_name;
}

interface Props {
  record: TaskBotsRecord;
  taskId: string;
  userId: string;
  avatars: Map<string, string | null>;
  disabled: boolean;
  runner: ActionRunner;
}

export function BotPeople({ record, taskId, userId, avatars, disabled, runner }: Props) {
  const mine = myHelper(record, userId);
  const joinable = joinableBots(record, userId);
  const people = [
    ...(record.lead ? [{ key: `lead:${record.lead.id}`, id: record.lead.id, name: record.lead.name, line: "Lead bot" }] : []),
    ...record.helpers.map((h) => ({ key: `helper:${h.user_id}`, id: h.id, name: h.name, line: helperLine(h) })),
  ];
  const pick = (id: string) => {
    const bot = joinable.find((b) => b.id === id);
    if (!bot) return;
    runner.confirm(
      "Share bot",
      `The lead can assign work to ${bot.name}. Your team sees the contributions, but your chats stay private.`,
      () => joinTask(taskId, bot.id),
    );
  };
  return (
    <div className="taskbots-people">
      {people.length > 0 && (
        <ul className="taskbots-people-list" aria-label="Bots on this task">
          {people.map((p) => (
            <li key={p.key} className="taskbots-person">
              <Avatar name={p.name} bot avatar={avatars.get(p.id) ?? null} size={32} decorative />
              <span className="taskbots-person-text">
                <span className="taskbots-person-name">{p.name}</span>
                <span className="taskbots-person-line">{p.line}</span>
              </span>
            </li>
          ))}
        </ul>
      )}
      {record.can_join && (
        <div className="taskbots-join">
          {joinable.length > 0 && (
            <select
              className="taskbots-picker"
              aria-label={mine ? "Change or share my bot" : "Add my bot"}
              value=""
              disabled={disabled}
              onChange={(e) => pick(e.target.value)}
            >
              <option value="" disabled>
                {mine ? "Change or share my bot" : "Add my bot"}
              </option>
              {joinable.map((b) => (
                <option key={b.id} value={b.id}>
                  {b.name}
                </option>
              ))}
            </select>
          )}
          {mine && (
            <button type="button" className="button small" disabled={disabled} onClick={() => void runner.run(() => leaveTask(taskId))}>
              Remove my bot
            </button>
          )}
          {joinable.length === 0 && !mine && <p className="taskbots-hint">Create a bot in Messages to help with this task.</p>}
        </div>
      )}
    </div>
  );
}
