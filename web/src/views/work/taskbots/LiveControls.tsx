// The live turns of a run and the members' controls on them: a note per turn, steer, queue,
// hand-off and stop, one control in flight at a time with a request id kept for an identical
// retry; then the live control events and any notes left behind by a step that changed.
import { useQueryClient } from "@tanstack/react-query";
import { useId, useRef, useState, type KeyboardEvent } from "react";
import { Avatar } from "../../../core/shell";
import { IdempotencyKeeper } from "../keeper";
import { workKey } from "../workKeys";
import { ControlEvent } from "./ControlEvent";
import { sendControl } from "./taskBotApi";
import {
  canSendNote,
  controlBody,
  emptyHandoffText,
  handoffOptions,
  limitReached,
  liveControlEvents,
  liveTurns,
  noteExcess,
  noteProblem,
  notesLeftBehind,
  phaseLabel,
  queuesOnKey,
  type BotTurn,
  type TaskBotsRecord,
} from "./taskBotRules";

export const CONTROL_FALLBACK = "Couldn’t confirm the change. Check the thread before retrying.";

type Mode = { kind: "none" } | { kind: "stop"; turnId: string } | { kind: "handoff"; turnId: string; chosen: string | null };

interface Props {
  record: TaskBotsRecord;
  taskId: string;
  teamId: string;
  avatars: Map<string, string | null>;
  disabled: boolean;
}

const coarsePointer = (): boolean => typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;

export function LiveControls({ record, taskId, teamId, avatars, disabled }: Props) {
  const cache = useQueryClient();
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [mode, setMode] = useState<Mode>({ kind: "none" });
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const keeper = useRef(new IdempotencyKeeper());
  const inFlight = useRef(false);
  const live = liveTurns(record);
  const events = liveControlEvents(record);
  const leftBehind = notesLeftBehind(notes, record);
  const off = disabled || sending;

  const setNote = (turnId: string, text: string) => setNotes((n) => ({ ...n, [turnId]: text }));
  const dropNote = (turnId: string) =>
    setNotes((n) => {
      const { [turnId]: _gone, ...rest } = n;
      return rest;
    });

  async function send(turn: BotTurn, action: "steer" | "queue" | "stop" | "handoff", agentId = "") {
    if (inFlight.current) return;
    inFlight.current = true;
    const body = controlBody(record, turn, action, notes[turn.id] ?? "", agentId);
    const requestId = keeper.current.idFor(body);
    setSending(true);
    setError("");
    try {
      await sendControl(taskId, body, requestId);
      keeper.current.clear();
      if (action !== "stop") dropNote(turn.id);
      setMode({ kind: "none" });
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : CONTROL_FALLBACK);
    } finally {
      await cache.refetchQueries({ queryKey: workKey(teamId, "taskBots", taskId), exact: true });
      inFlight.current = false;
      setSending(false);
    }
  }

  if (live.length === 0 && events.length === 0 && leftBehind.length === 0 && !error) return null;

  return (
    <div className="taskbots-live">
      {live.map((turn, index) => (
        <LiveTurn
          key={turn.id}
          turn={turn}
          record={record}
          first={index === 0}
          avatars={avatars}
          note={notes[turn.id] ?? ""}
          mode={mode}
          off={off}
          onNote={(text) => setNote(turn.id, text)}
          onMode={setMode}
          onSend={(action, agentId) => void send(turn, action, agentId)}
        />
      ))}
      {sending && (
        <p className="work-saving" role="status">
          Sending…
        </p>
      )}
      {error && (
        <p className="work-error" role="alert">
          {error}
        </p>
      )}
      <div className="taskbots-live-events" aria-live="polite">
        {events.map((c) => (
          <ControlEvent key={c.id} control={c} />
        ))}
      </div>
      {leftBehind.map(({ turnId, note }) => (
        <div key={turnId} className="taskbots-left-behind">
          <p>This step changed. Your draft wasn’t sent.</p>
          <p className="taskbots-event-note">{note}</p>
          <button type="button" className="button small" onClick={() => dropNote(turnId)}>
            Dismiss
          </button>
        </div>
      ))}
    </div>
  );
}

interface TurnProps {
  turn: BotTurn;
  record: TaskBotsRecord;
  first: boolean;
  avatars: Map<string, string | null>;
  note: string;
  mode: Mode;
  off: boolean;
  onNote: (text: string) => void;
  onMode: (mode: Mode) => void;
  onSend: (action: "steer" | "queue" | "stop" | "handoff", agentId?: string) => void;
}

function LiveTurn({ turn, record, first, avatars, note, mode, off, onNote, onMode, onSend }: TurnProps) {
  const control = record.can_control;
  const stopping = mode.kind === "stop" && mode.turnId === turn.id;
  const handoff = mode.kind === "handoff" && mode.turnId === turn.id ? mode : null;
  const label = phaseLabel(turn.phase);
  const planning = turn.phase === "plan";
  return (
    <section className="taskbots-live-turn" aria-label={`Working · ${turn.bot_name}`}>
      <div className="taskbots-live-head">
        <Avatar name={turn.bot_name} bot avatar={avatars.get(turn.agent_id ?? "") ?? null} size={32} decorative />
        <span className="taskbots-person-text">
          <span className="taskbots-person-name">{turn.bot_name}</span>
          <span className="taskbots-person-line">{["Working", label, turn.user_name].filter(Boolean).join(" · ")}</span>
        </span>
        {control && first && (
          <button
            type="button"
            className="button small danger-text"
            aria-expanded={stopping}
            disabled={off}
            onClick={() => onMode(stopping ? { kind: "none" } : { kind: "stop", turnId: turn.id })}
          >
            Stop
          </button>
        )}
      </div>
      {turn.assignment && <p className="taskbots-assignment">{turn.assignment}</p>}
      {control &&
        (stopping ? (
          <div className="taskbots-confirm" role="group" aria-label="Stop the run">
            <p>Stop all bots and cancel queued work?</p>
            <p className="taskbots-hint">Finished work stays in the thread. Requests already running may still be billed.</p>
            <div className="button-row">
              <button type="button" className="button small" disabled={off} onClick={() => onMode({ kind: "none" })}>
                Keep working
              </button>
              <button type="button" className="button small primary danger" disabled={off} onClick={() => onSend("stop")}>
                Stop run
              </button>
            </div>
          </div>
        ) : limitReached(record, turn) ? (
          <p className="taskbots-hint">Instruction limit reached for this run.</p>
        ) : (
          <NoteArea turn={turn} record={record} avatars={avatars} note={note} handoff={handoff} planning={planning} off={off} onNote={onNote} onMode={onMode} onSend={onSend} />
        ))}
    </section>
  );
}

interface NoteProps {
  turn: BotTurn;
  record: TaskBotsRecord;
  avatars: Map<string, string | null>;
  note: string;
  handoff: { chosen: string | null } | null;
  planning: boolean;
  off: boolean;
  onNote: (text: string) => void;
  onMode: (mode: Mode) => void;
  onSend: (action: "steer" | "queue" | "handoff", agentId?: string) => void;
}

function NoteArea({ turn, record, avatars, note, handoff, planning, off, onNote, onMode, onSend }: NoteProps) {
  const hintId = useId();
  const problem = noteProblem(note);
  const ready = canSendNote(note);
  const field = handoff ? "Add a note (optional)" : `Guide ${turn.bot_name}`;
  const options = handoffOptions(record, turn);
  const chosen = handoff ? options.find((o) => o.id === handoff.chosen) : undefined;
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const native = e.nativeEvent;
    const press = { key: e.key, metaKey: e.metaKey, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, repeat: e.repeat, isComposing: native.isComposing };
    if (!queuesOnKey(press, handoff !== null, coarsePointer())) return;
    e.preventDefault();
    if (ready && !off) onSend("queue");
  };
  return (
    <div className="taskbots-note-area">
      <input
        type="text"
        className="taskbots-note"
        aria-label={field}
        placeholder={handoff ? field : `${field}…`}
        value={note}
        disabled={off}
        onChange={(e) => onNote(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {problem && (
        <p className="work-error" role="alert">
          {problem}
        </p>
      )}
      {handoff ? (
        <div className="taskbots-handoff">
          <p className="taskbots-question">Who should take this step?</p>
          {options.length > 0 ? (
            <div className="taskbots-choices">
              {options.map((o) => (
                <button
                  key={o.id}
                  type="button"
                  className="taskbots-choice"
                  aria-pressed={handoff.chosen === o.id}
                  disabled={off}
                  onClick={() => onMode({ kind: "handoff", turnId: turn.id, chosen: o.id })}
                >
                  <Avatar name={o.name} bot avatar={avatars.get(o.id) ?? null} size={24} decorative />
                  <span className="taskbots-person-name">{o.name}</span>
                  <span className="taskbots-person-line">{record.lead?.id === o.id ? "Lead bot" : o.user_name}</span>
                </button>
              ))}
            </div>
          ) : (
            <p className="taskbots-hint">{emptyHandoffText(record)}</p>
          )}
          <p className="taskbots-hint">
            {planning ? "Restarts planning on your AI, including any helpers and summary." : "Restarts this step on your AI."} The team sees your note.
          </p>
          <div className="button-row">
            <button
              type="button"
              className="button small primary"
              disabled={off || !chosen || noteExcess(note) > 0}
              onClick={() => chosen && onSend("handoff", chosen.id)}
            >
              {chosen ? `Hand off to ${chosen.name}` : "Hand off"}
            </button>
            <button type="button" className="button small" disabled={off} onClick={() => onMode({ kind: "none" })}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <>
          <div className="button-row taskbots-actions">
            <span className="taskbots-action">
              <button type="button" className="button small primary" aria-describedby={`${hintId}-steer`} disabled={off || !ready} onClick={() => onSend("steer")}>
                Steer now
              </button>
              <span id={`${hintId}-steer`} className="taskbots-action-hint">
                Restart this step
              </span>
            </span>
            <span className="taskbots-action">
              <button type="button" className="button small" aria-describedby={`${hintId}-queue`} disabled={off || !ready} onClick={() => onSend("queue")}>
                Queue
              </button>
              <span id={`${hintId}-queue`} className="taskbots-action-hint">
                After the run · ⌘/Ctrl + Enter
              </span>
            </span>
            <button
              type="button"
              className="button small"
              disabled={off || noteExcess(note) > 0}
              onClick={() => onMode({ kind: "handoff", turnId: turn.id, chosen: null })}
            >
              Hand off
            </button>
          </div>
          <p className="taskbots-hint">
            {planning ? "Steer restarts planning, including any helpers and summary." : "Steer restarts this step."} Queue follows up after the run. Both use your
            AI and share your note with the team.
          </p>
        </>
      )}
    </div>
  );
}
