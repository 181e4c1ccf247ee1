import { QueryClientProvider } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { createUserCache, type SessionUser } from "../api";
import { InboxGate } from "./InboxGate";

/** One per user: a fresh cache whose queries are never retried, dropped with the user. */
export function SignedInApp({ user }: { user: SessionUser }) {
  const [cache] = useState(createUserCache);
  useEffect(() => () => cache.clear(), [cache]);
  return (
    <QueryClientProvider client={cache}>
      <InboxGate userId={user.id} />
    </QueryClientProvider>
  );
}
