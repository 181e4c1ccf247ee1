import { useMutation, useQueryClient } from "@tanstack/react-query";
import { ArrowRight, Check, CheckCircle2, Circle, Clock, FileStack, ListChecks, MessageCircle, X, XCircle } from "lucide-react";
import { apiRequest, queryKeys } from "../api";
import { clampProgress, contextTarget, isSafeId, progressChange, spaced, widgetPath } from "./widgetRules";

type Json = Record<string, unknown>;
const record = (v: unknown): Json => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export interface MessageWidgetsProps {
  widgets: unknown[];
  /** Given only for conversations with people or channels: widgets there may be updated. */
  room?: string | undefined;
  messageId: string;
  scope: string;
  onNavigate?: ((kind: string, id: string) => void) | undefined;
}

interface Update {
  widgetId: string;
  change: Json;
}

export function MessageWidgets({ widgets, room, messageId, scope, onNavigate }: MessageWidgetsProps) {
  const cache = useQueryClient();
  const update = useMutation({
    mutationFn: ({ widgetId, change }: Update) =>
      apiRequest(widgetPath(room ?? "", messageId, widgetId), change, undefined, "PATCH"),
    networkMode: "always",
    retry: false,
    onSettled: () => cache.invalidateQueries({ queryKey: queryKeys.thread(scope) }),
  });
  const pending = update.isPending;

  return (
    <div className="message-widgets">
      {widgets.map((raw, index) => {
        const widget = record(raw);
        const editable = isSafeId(room) && isSafeId(messageId) && isSafeId(widget.id);
        const send = (change: Json) => update.mutate({ widgetId: String(widget.id), change });
        const key = `${index}:${text(widget.id)}`;
        switch (widget.type) {
          case "context_card":
            return <ContextCard key={key} widget={widget} onNavigate={onNavigate} />;
          case "progress":
            return <ProgressCard key={key} widget={widget} editable={editable} disabled={pending} send={send} />;
          case "checklist":
            return <ChecklistCard key={key} widget={widget} editable={editable} disabled={pending} send={send} />;
          case "activity":
            return <ActivityCard key={key} widget={widget} />;
          default:
            return (
              <div key={key} className="widget-card">
                Preview unavailable
              </div>
            );
        }
      })}
      {update.isError && (
        <p className="widget-error" role="alert">
          Couldn’t confirm the update. Check the latest message before trying again.
        </p>
      )}
    </div>
  );
}

interface CardProps {
  widget: Json;
  editable: boolean;
  disabled: boolean;
  send: (change: Json) => void;
}

function StepIcon({ status }: { status: string }) {
  if (status === "done") return <CheckCircle2 size={16} aria-label={status} />;
  if (status === "failed") return <XCircle size={16} aria-label={status} />;
  if (status === "running") return <Clock size={16} aria-label={status} />;
  return <Circle size={16} aria-label={status || "pending"} />;
}

function ProgressCard({ widget, editable, disabled, send }: CardProps) {
  const title = text(widget.title);
  const status = text(widget.status);
  const value = clampProgress(widget.progress);
  return (
    <div className="widget-card progress-card">
      <strong>{title}</strong>
      <span className="widget-status">{spaced(status)}</span>
      {text(widget.subtitle) && <span className="widget-subtitle">{text(widget.subtitle)}</span>}
      <div className="progress-row">
        <progress max={100} value={value} aria-label={title} />
        <span>{value}%</span>
      </div>
      {editable && status !== "done" && (
        <div className="button-row">
          <button type="button" className="button small" disabled={disabled} onClick={() => send(progressChange(widget.progress, "quarter"))}>
            +25%
          </button>
          <button type="button" className="button small" disabled={disabled} onClick={() => send(progressChange(widget.progress, "done"))}>
            Done
          </button>
        </div>
      )}
      {list(widget.steps).length > 0 && (
        <ul className="widget-steps">
          {list(widget.steps).map((s, i) => {
            const step = record(s);
            return (
              <li key={i}>
                <StepIcon status={text(step.status)} />
                <span>{text(step.label)}</span>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function ChecklistCard({ widget, editable, disabled, send }: CardProps) {
  const items = list(widget.items).map(record);
  const checked = items.filter((i) => i.checked === true).length;
  return (
    <div className="widget-card checklist-card">
      <div className="widget-title-row">
        <strong>{text(widget.title)}</strong>
        <span>
          {checked}/{items.length}
        </span>
      </div>
      {items.map((item, i) => (
        <label key={`${i}:${text(item.id)}`} className="checklist-item">
          <input
            type="checkbox"
            checked={item.checked === true}
            disabled={disabled || !editable}
            onChange={() => send({ toggle_item_id: item.id })}
          />
          <span>{text(item.label)}</span>
        </label>
      ))}
    </div>
  );
}

function ActivityCard({ widget }: { widget: Json }) {
  const state = text(widget.state);
  const icon = state === "done" ? <Check size={16} aria-hidden="true" /> : state === "error" ? <X size={16} aria-hidden="true" /> : <Clock size={16} aria-hidden="true" />;
  return (
    <div className="widget-card activity-card">
      <div className="widget-title-row">
        {icon}
        <strong>{text(widget.label)}</strong>
        <span className="widget-status">{state}</span>
      </div>
      {text(widget.detail) && <p className="widget-detail">{text(widget.detail)}</p>}
    </div>
  );
}

const KIND_ICONS = { message: MessageCircle, post: FileStack, task: ListChecks } as const;

function ContextCard({ widget, onNavigate }: { widget: Json; onNavigate?: ((kind: string, id: string) => void) | undefined }) {
  const title = text(widget.title);
  const summary = text(widget.summary);
  const shown = title || summary || "Preview unavailable";
  const target = contextTarget(widget.kind, widget.ref_id, onNavigate !== undefined);
  if (target === null || !onNavigate) return <div className="widget-card context-card">{shown}</div>;
  const Icon = KIND_ICONS[target];
  return (
    <button type="button" className="widget-card context-card" onClick={() => onNavigate(target, String(widget.ref_id))}>
      <span className="context-kind">
        <Icon size={16} aria-hidden="true" />
        {target}
        {text(widget.status) && ` · ${spaced(widget.status)}`}
      </span>
      <strong>{shown}</strong>
      {title && summary && <span className="context-summary">{summary.slice(0, 240)}</span>}
      <span className="context-open">
        Open {target}
        <ArrowRight size={14} aria-hidden="true" />
      </span>
    </button>
  );
}
