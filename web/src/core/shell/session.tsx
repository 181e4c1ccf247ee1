import { useMutation, useQueryClient } from "@tanstack/react-query";
import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import { isDesktop, queryKeys, ServiceApi, type SessionUser } from "../api";

export interface SessionControls {
  user: SessionUser;
  signOut: () => void;
  /** Ends the session in this page without asking the service (after a 401). */
  signOutLocally: () => void;
  signingOut: boolean;
  logoutError: string;
  changed: (user: SessionUser) => void;
}

const SessionContext = createContext<SessionControls | null>(null);

export function useSession(): SessionControls {
  const session = useContext(SessionContext);
  if (!session) throw new Error("useSession outside a signed-in application");
  return session;
}

/** Sign-out and profile changes; lives in the root cache so it outlasts the per-user cache. */
export function SessionProvider({ user, children }: { user: SessionUser; children: ReactNode }) {
  const root = useQueryClient();
  const [logoutError, setLogoutError] = useState("");

  const signOutLocally = useMemo(
    () => () => {
      void root.cancelQueries({ queryKey: queryKeys.session() });
      root.setQueryData(queryKeys.session(), null);
    },
    [root],
  );

  const logout = useMutation({
    mutationFn: () => ServiceApi.logout(),
    networkMode: "always",
    retry: false,
    onMutate: () => setLogoutError(""),
    onSuccess: () => signOutLocally(),
    onError: () => {
      if (isDesktop()) {
        signOutLocally();
        return;
      }
      setLogoutError("Sign out failed. Try again.");
    },
  });

  const controls = useMemo<SessionControls>(
    () => ({
      user,
      signOut: () => {
        if (!logout.isPending) logout.mutate();
      },
      signOutLocally,
      signingOut: logout.isPending,
      logoutError,
      changed: (next) => root.setQueryData(queryKeys.session(), next),
    }),
    [user, logout, signOutLocally, logoutError, root],
  );

  return <SessionContext.Provider value={controls}>{children}</SessionContext.Provider>;
}
