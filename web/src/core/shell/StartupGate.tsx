import { useQuery } from "@tanstack/react-query";
import { queryKeys, ServiceApi } from "../api";
import { SessionProvider } from "./session";
import { SignedInApp } from "./SignedInApp";
import { SignInForm } from "./SignInForm";

/** Decides between checking, the sign-in form and the signed-in application. */
export function StartupGate() {
  const session = useQuery({
    queryKey: queryKeys.session(),
    queryFn: () => ServiceApi.session(),
    retry: 1,
    networkMode: "always",
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });

  if (session.data === undefined) {
    if (session.isError) {
      return (
        <div className="center-note" role="alert">
          <p>Couldn’t check your account.</p>
          <button type="button" className="button" onClick={() => void session.refetch()}>
            Retry
          </button>
        </div>
      );
    }
    return <div className="center-note">Opening Messages…</div>;
  }
  if (session.data === null) return <SignInForm />;
  return (
    <SessionProvider key={session.data.id} user={session.data}>
      <SignedInApp key={session.data.id} user={session.data} />
    </SessionProvider>
  );
}
