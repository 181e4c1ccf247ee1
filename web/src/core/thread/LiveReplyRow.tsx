import { useMutation, useQueryClient } from "@tanstack/react-query";
import { memo, useEffect, useState } from "react";
import { agentPath, isDesktop, queryKeys, ServiceApi, type ActiveTurn } from "../api";
import { Avatar } from "../shell";
import { applyStreamEvent, liveText, progressLabel, wordCountText } from "./liveReply";
import { RevealText } from "./RevealText";

interface Props {
  turn: ActiveTurn;
  botId: string;
  botName: string;
  botAvatar: string | undefined;
  scope: string;
  onFrame: (turnId: string, text: string) => void;
  onStopFailed: (failed: boolean) => void;
}

const STREAM_EVENTS = ["STATE_SNAPSHOT", "TEXT_MESSAGE_CONTENT", "RUN_FINISHED", "RUN_ERROR"] as const;

/** Follows a turn's event stream in the browser; the desktop has none and relies on polling. */
function useTurnStream(botId: string, turn: ActiveTurn, scope: string): string | undefined {
  const client = useQueryClient();
  const [streamed, setStreamed] = useState<string | undefined>(undefined);
  const ownTurn = turn.agentId === botId;
  useEffect(() => {
    if (isDesktop() || typeof EventSource === "undefined" || !ownTurn) return undefined;
    const source = new EventSource(`${agentPath(botId)}/events?turn_id=${encodeURIComponent(turn.id)}`, {
      withCredentials: true,
    });
    let text = "";
    const close = () => source.close();
    for (const name of STREAM_EVENTS) {
      source.addEventListener(name, (event) => {
        const update = applyStreamEvent(turn.id, text, name, (event as MessageEvent<string>).data ?? "");
        if (update.kind === "finished") {
          close();
          void client.invalidateQueries({ queryKey: queryKeys.activity(scope) });
        } else if (update.kind === "text") {
          text = update.text;
          setStreamed(text);
        }
      });
    }
    source.onerror = close;
    return close;
  }, [botId, turn.id, ownTurn, client, scope]);
  return streamed;
}

export const LiveReplyRow = memo(function LiveReplyRow({ turn, botId, botName, botAvatar, scope, onFrame, onStopFailed }: Props) {
  const client = useQueryClient();
  const streamed = useTurnStream(botId, turn, scope);
  const text = liveText(streamed, turn.text);
  const [revealed, setRevealed] = useState("");
  const stop = useMutation({
    mutationFn: () => ServiceApi.cancel(botId, turn.id),
    networkMode: "always",
    onSuccess: () => {
      onStopFailed(false);
      return client.invalidateQueries({ queryKey: queryKeys.activity(scope) });
    },
    onError: () => onStopFailed(true),
  });
  const label = progressLabel(turn.label, text);
  return (
    <div className="thread-live" aria-live="polite">
      <div className="thread-author">
        <Avatar name={botName} bot size={32} avatar={botAvatar} decorative />
        <span className="thread-author-name">{botName}</span>
      </div>
      <div className="thread-prose">
        <RevealText
          text={text}
          mode="live"
          initial=""
          onFrame={(frame) => {
            setRevealed(frame);
            onFrame(turn.id, frame);
          }}
        />
      </div>
      <div className="thread-progress">
        <span className="thread-dots" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        {label && <span>{label}</span>}
        <span className="thread-words">{wordCountText(revealed)}</span>
        <button type="button" className="thread-stop" disabled={stop.isPending} onClick={() => stop.mutate()}>
          {stop.isPending ? "Stopping…" : "Stop"}
        </button>
      </div>
    </div>
  );
});
