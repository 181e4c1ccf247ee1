// One member intervention: who did what, and the note on its own line.
import { controlText, type BotControl } from "./taskBotRules";

export function ControlEvent({ control }: { control: BotControl }) {
  return (
    <div className="taskbots-event">
      <p>{controlText(control)}</p>
      {control.message && <p className="taskbots-event-note">{control.message}</p>}
    </div>
  );
}
