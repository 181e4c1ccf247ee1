import { useMutation } from "@tanstack/react-query";
import { Bot } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { ServiceApi } from "../api";
import { asInboxRecord } from "../inbox/useInboxModel";
import { Avatar, useCopyWithFeedback } from "../shell";
import type { DialogContentProps } from "../shell/slots";
import { peopleList, personLine } from "./people";
import { useStartChat } from "./startChat";
import "./newchat.css";

type Props = DialogContentProps;

/** "New message": find a person, or trade a one-time chat code. */
export function PeopleFinder(props: Props) {
  const [search, setSearch] = useState("");
  const chat = useStartChat(props);
  const record = useMemo(() => asInboxRecord(props.inbox), [props.inbox]);
  const people = peopleList(record, props.userId, props.workspaces, search);
  const searching = search.trim() !== "";
  return (
    <div className="newchat">
      <input
        className="field"
        type="search"
        placeholder="Search people or teams"
        aria-label="Search people"
        autoFocus
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {props.startError && <p className="error" role="alert">{props.startError}</p>}
      {!searching && (
        <>
          <button type="button" className="sheet-option" onClick={() => props.openDialog("bot")}>
            <Bot size={20} aria-hidden="true" />
            <span>New AI</span>
          </button>
          <ChatCodePanel starting={chat.pending} onEnter={(code) => void chat.start({ code })} />
        </>
      )}
      <div className="sheet-list" role="list">
        {people.map((person) => (
          <button
            key={person.id}
            type="button"
            role="listitem"
            className="sheet-option person"
            disabled={chat.pending}
            onClick={() => void chat.start(person.id)}
          >
            <Avatar name={person.name} size={36} decorative />
            <span className="person-text">
              <span className="person-name">{person.name}</span>
              <span className="person-line">{personLine(person)}</span>
            </span>
          </button>
        ))}
      </div>
      {people.length === 0 && (
        <p className="hint">{searching ? "No matching people" : "People you chat with or share a team with will appear here."}</p>
      )}
    </div>
  );
}

interface Code {
  code: string;
  expires_at: number;
}

function ChatCodePanel({ starting, onEnter }: { starting: boolean; onEnter: (code: string) => void }) {
  const [code, setCode] = useState<Code | null>(null);
  const [entered, setEntered] = useState("");
  const { copy, result } = useCopyWithFeedback();
  const generate = useMutation({
    mutationFn: () => ServiceApi.chatInvite(),
    networkMode: "always",
    onSuccess: (answer) => setCode(answer),
  });

  // The code leaves the view by itself at its expiry time.
  useEffect(() => {
    if (!code) return undefined;
    const left = code.expires_at - Date.now();
    if (left <= 0) {
      setCode(null);
      return undefined;
    }
    const timer = setTimeout(() => setCode(null), left);
    return () => clearTimeout(timer);
  }, [code]);

  return (
    <details className="chat-code">
      <summary>Invite or enter a chat code</summary>
      <p className="hint">Chat without joining a team. Share your code privately. It works once for 15 minutes.</p>
      <div className="button-row">
        <button type="button" className="button" disabled={generate.isPending || starting} onClick={() => generate.mutate()}>
          {generate.isPending ? "Generating…" : code ? "Replace code" : "Generate a one-time code"}
        </button>
      </div>
      {generate.isError && <p className="error" role="alert">Couldn’t generate a chat code. Try again.</p>}
      {code && (
        <div className="chat-code-shown">
          <code>{code.code}</code>
          <button type="button" className="button" onClick={() => void copy(code.code)}>
            {result || "Copy code"}
          </button>
        </div>
      )}
      <form
        className="chat-code-enter"
        onSubmit={(e) => {
          e.preventDefault();
          if (!starting && entered.trim()) onEnter(entered);
        }}
      >
        <input
          className="field"
          aria-label="Enter a code"
          placeholder="Paste a chat code"
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          disabled={starting}
          value={entered}
          onChange={(e) => setEntered(e.target.value)}
        />
        <button type="submit" className="button primary" disabled={starting || !entered.trim()}>
          Open private chat
        </button>
      </form>
    </details>
  );
}
