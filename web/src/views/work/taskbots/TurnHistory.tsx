// Every turn that is not live, oldest first: the bot, its state and date, the assignment, the
// reply or failure, the turn's settled control events and any saved file.
import { MessageMarkdown } from "../../../core/render";
import { shortDate } from "../dates";
import { ControlEvent } from "./ControlEvent";
import { isLive, liveControlEvents, turnBody, turnState, type TaskBotsRecord } from "./taskBotRules";

export function TurnHistory({ record }: { record: TaskBotsRecord }) {
  const past = record.turns.filter((t) => !isLive(t));
  if (past.length === 0) return null;
  const live = new Set(liveControlEvents(record).map((c) => c.id));
  return (
    <ol className="taskbots-history" aria-label="Bot turns">
      {past.map((t) => {
        const body = turnBody(t);
        const date = shortDate(t.created_at);
        const events = record.controls.filter((c) => c.turn_id === t.id && !live.has(c.id));
        return (
          <li key={t.id} className="taskbots-turn">
            <p className="taskbots-turn-head">
              <span className="taskbots-turn-bot">{t.bot_name}</span>
              <span className="taskbots-turn-state">{[turnState(t), date].filter(Boolean).join(" · ")}</span>
            </p>
            {t.assignment && <p className="taskbots-assignment">{t.assignment}</p>}
            {body && ("markdown" in body ? <MessageMarkdown content={body.markdown} /> : <p className="taskbots-note-text">{body.text}</p>)}
            {events.map((c) => (
              <ControlEvent key={c.id} control={c} />
            ))}
            {t.file_path && <p className="taskbots-file">Saved to {t.file_path}</p>}
          </li>
        );
      })}
    </ol>
  );
}
