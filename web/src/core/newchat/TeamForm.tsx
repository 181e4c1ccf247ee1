import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { apiRequest, isApiError, queryKeys } from "../api";
import type { TeamFormProps } from "../shell/slots";
import "./newchat.css";


/** "New team" and "Join team": one field, then the team becomes the current workspace. */
export function TeamForm(props: TeamFormProps) {
  const join = props.mode === "join";
  const client = useQueryClient();
  const [value, setValue] = useState("");
  const submit = useMutation({
    mutationFn: async (text: string) => {
      const body = join ? { invite_code: text } : { name: text };
      const answer = await apiRequest<{ data?: { team?: { id?: string } } }>(join ? "/api/teams/join" : "/api/teams", body);
      const id = answer?.data?.team?.id;
      if (typeof id !== "string" || id === "") throw new Error("no team");
      return id;
    },
    onSuccess: async (id) => {
      await client.refetchQueries({ queryKey: queryKeys.teams(props.userId) });
      void client.invalidateQueries({ queryKey: queryKeys.inbox(props.userId) });
      props.setWorkspace(id);
      props.openSection("team");
      props.close();
    },
  });
  const label = join ? "Invite code" : "Team name";
  const error = submit.error;
  return (
    <form
      className="newchat"
      onSubmit={(e) => {
        e.preventDefault();
        if (submit.isPending || !value.trim()) return;
        submit.mutate(value.trim());
      }}
    >
      <label className="field-label">
        {label}
        <input className="field" required autoFocus value={value} onChange={(e) => setValue(e.target.value)} />
      </label>
      {error && (
        <p className="error" role="alert">
          {isApiError(error) && error.message ? error.message : "Please try again."}
        </p>
      )}
      <button type="submit" className="button primary" disabled={submit.isPending}>
        {join ? "Join team" : "Create team"}
      </button>
    </form>
  );
}
