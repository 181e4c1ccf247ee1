import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, type FormEvent } from "react";
import { apiRequest, encodeId, isApiError, queryKeys, uploadImage, type SessionUser } from "../api";
import { profileBody, type ProfileFields } from "./profileChanges";
import "./newchat.css";

interface Profile extends Partial<ProfileFields> {
  avatar_url?: string | null;
}

/** The profile editor of the settings view; `done` receives the updated user. */
export function ProfileForm({ user, done }: { user: SessionUser; done: (user: SessionUser) => void }) {
  const client = useQueryClient();
  const key = queryKeys.profile(user.id);
  const profile = useQuery({
    queryKey: key,
    queryFn: async () => (await apiRequest<{ data?: Profile }>(`/api/profiles/${encodeId(user.id)}`))?.data ?? {},
  });
  // The cached copy is dropped as soon as the form is gone.
  useEffect(() => () => client.removeQueries({ queryKey: key }), [client, key[1]]); // eslint-disable-line react-hooks/exhaustive-deps

  if (profile.isPending) return <p className="hint">Loading profile…</p>;
  if (profile.isError) {
    return (
      <button type="button" className="button" onClick={() => void profile.refetch()}>
        Retry loading profile
      </button>
    );
  }
  return <ProfileFormFields user={user} profile={profile.data} done={done} />;
}

function ProfileFormFields({ user, profile, done }: { user: SessionUser; profile: Profile; done: (user: SessionUser) => void }) {
  const [fields, setFields] = useState<ProfileFields>({
    first_name: profile.first_name ?? "",
    last_name: profile.last_name ?? "",
    username: profile.username ?? "",
    phone_number: profile.phone_number ?? "",
  });
  const [photo, setPhoto] = useState<File | null>(null);
  const [remove, setRemove] = useState(false);
  const save = useMutation({
    mutationFn: async () => {
      const uploaded = photo && photo.size > 0 ? await uploadImage(photo) : undefined;
      const photoChange = uploaded !== undefined ? { uploaded, remove } : { remove };
      const answer = await apiRequest<{ data?: { name?: string; avatar_url?: string | null } }>(
        "/api/profile",
        profileBody(fields, photoChange),
        undefined,
        "PATCH",
      );
      return answer?.data ?? {};
    },
    onSuccess: (data) => {
      const next: SessionUser = { ...user, name: data.name || user.name };
      if (data.avatar_url) next.image = data.avatar_url;
      else delete next.image;
      done(next);
    },
  });
  const set = (name: keyof ProfileFields) => (e: { target: { value: string } }) => setFields({ ...fields, [name]: e.target.value });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!save.isPending) save.mutate();
  };
  const error = save.error;
  return (
    <form className="newchat" onSubmit={submit}>
      <label className="field-label">
        First name
        <input className="field" required value={fields.first_name} onChange={set("first_name")} />
      </label>
      <label className="field-label">
        Last name
        <input className="field" value={fields.last_name} onChange={set("last_name")} />
      </label>
      <label className="field-label">
        Username
        <input className="field" value={fields.username} onChange={set("username")} />
      </label>
      <label className="field-label">
        Phone
        <input className="field" type="tel" value={fields.phone_number} onChange={set("phone_number")} />
      </label>
      <label className="field-label">
        Change photo
        <input type="file" accept="image/png,image/jpeg,image/gif,image/webp" onChange={(e) => setPhoto(e.target.files?.[0] ?? null)} />
      </label>
      {profile.avatar_url && (
        <label className="check-label">
          <input type="checkbox" checked={remove} onChange={(e) => setRemove(e.target.checked)} /> Remove current photo
        </label>
      )}
      {error && (
        <p className="error" role="alert">
          {error instanceof Error && error.message && (isApiError(error) || error.message.startsWith("Choose")) ? error.message : "Please try again."}
        </p>
      )}
      <button type="submit" className="button primary" disabled={save.isPending}>
        Save profile
      </button>
    </form>
  );
}
