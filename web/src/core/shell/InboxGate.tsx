import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { isApiError, queryKeys, refresh, ServiceApi } from "../api";
import { hasNewMessages, notifyNewMessages, type AlertConversation } from "./alerts";
import { useSession } from "./session";
import { Shell } from "./Shell";
import { useAlertsOn } from "./useAlertsOn";

function conversationsOf(inbox: unknown): AlertConversation[] {
  const list = (inbox as { conversations?: unknown } | undefined)?.conversations;
  return Array.isArray(list) ? (list as AlertConversation[]) : [];
}

/** Loads the inbox before the shell appears; a 401 from any poll signs out at once. */
export function InboxGate({ userId }: { userId: string }) {
  const { signOut, signOutLocally } = useSession();
  const alertsOn = useAlertsOn(userId);
  const inbox = useQuery({
    queryKey: queryKeys.inbox(userId),
    queryFn: () => ServiceApi.inbox(),
    refetchInterval: refresh.inbox,
    refetchIntervalInBackground: alertsOn,
  });

  useEffect(() => {
    if (isApiError(inbox.error) && inbox.error.status === 401) signOutLocally();
  }, [inbox.error, inbox.errorUpdateCount, signOutLocally]);

  const previous = useRef<AlertConversation[] | undefined>(undefined);
  const conversations = (inbox.data as { conversations?: unknown } | undefined)?.conversations;
  useEffect(() => {
    if (inbox.data === undefined) return;
    const now = conversationsOf(inbox.data);
    const before = previous.current;
    previous.current = now;
    if (before !== undefined && document.hidden && alertsOn && hasNewMessages(before, now, userId)) notifyNewMessages();
  }, [conversations, inbox.data, alertsOn, userId]);

  if (inbox.data === undefined) {
    if (inbox.isError) {
      return (
        <div className="center-note" role="alert">
          <p>Can’t load Messages.</p>
          <div className="button-row">
            <button type="button" className="button" onClick={() => void inbox.refetch()}>
              Retry
            </button>
            <button type="button" className="button" onClick={signOut}>
              Sign out
            </button>
          </div>
        </div>
      );
    }
    return <div className="center-note">Loading inbox…</div>;
  }
  return <Shell userId={userId} inbox={inbox.data} stale={inbox.isError} refetchInbox={() => void inbox.refetch()} />;
}
