// The review of a bot's proposed file edit: the original version beside the proposal (the edited
// text, or the picture with the named operation applied here), saved as a new version of the
// same path on request, and only while the reviewed version is still the newest.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { pictureType, refreshLibrary } from "../../files";
import { useObjectUrl } from "../../files/useObjectUrl";
import { runnerErrorText } from "../errors";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { applyImageOperation } from "./imageEdit";
import { loadVersionBytes, loadVersions, projectKeys, saveVersion } from "./projectApi";
import { imageOperation, OPERATION_LABELS, type FileVersion, type ImageOperation, type ProjectPost } from "./projectRules";

export const NEWER_VERSION = "A newer version exists. Ask the bot to edit that version.";

type Original = { kind: "text"; text: string } | { kind: "image"; original: Blob; edited: Blob };

async function loadOriginal(team: string, version: FileVersion, op: ImageOperation | null): Promise<Original> {
  const bytes = await loadVersionBytes(team, version.id);
  if (version.kind === "text") return { kind: "text", text: new TextDecoder("utf-8").decode(await bytes.arrayBuffer()) };
  return { kind: "image", original: bytes, edited: await applyImageOperation(bytes, op!, version.path) };
}

function Picture({ blob, path, alt }: { blob: Blob; path: string; alt: string }) {
  const url = useObjectUrl(blob, pictureType(path));
  return url ? <img className="review-picture" src={url} alt={alt} /> : null;
}

function Proposal({ teamId, post, version, newest, op }: { teamId: string; post: ProjectPost & { reply: string }; version: FileVersion; newest: boolean; op: ImageOperation | null }) {
  const cache = useQueryClient();
  const original = useQuery({
    queryKey: projectKeys.original(teamId, version.id, op ?? "text"),
    queryFn: () => loadOriginal(teamId, version, op),
    gcTime: 0,
    retry: false,
    staleTime: Infinity,
  });
  const [text, setText] = useState(post.reply);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState("");
  if (original.isError) return <p className="work-error" role="alert">{original.error instanceof Error ? original.error.message : "Couldn’t preview this image."}</p>;
  if (!original.data) return <p className="project-note">Loading…</p>;
  const data = original.data;
  const locked = saved || !newest;
  const save = async () => {
    if (saving || locked) return;
    setSaving(true);
    setError("");
    try {
      const blob = data.kind === "text" ? new Blob([text], { type: "text/plain" }) : data.edited;
      await saveVersion(teamId, version.path, version.version, version.kind, blob);
      setSaved(true);
    } catch (failure) {
      setError(runnerErrorText(failure));
    } finally {
      setSaving(false);
      void refreshLibrary(cache, teamId);
    }
  };
  return (
    <div className="review-grid">
      <figure className="review-side">
        <figcaption>Original · version {version.version}</figcaption>
        {data.kind === "text" ? <pre className="review-text">{data.text}</pre> : <Picture blob={data.original} path={version.path} alt={`${version.path}, version ${version.version}`} />}
      </figure>
      <figure className="review-side">
        <figcaption>{op ? OPERATION_LABELS[op] : "Suggested changes"}</figcaption>
        {data.kind === "text" ? (
          <textarea aria-label="Suggested changes" className="review-edit" rows={10} value={text} readOnly={locked} onChange={(e) => setText(e.target.value)} />
        ) : (
          <Picture blob={data.edited} path={version.path} alt={`${version.path}, ${op ? OPERATION_LABELS[op].toLowerCase() : "edited"}`} />
        )}
      </figure>
      {!newest && !saved && <p className="project-note">{NEWER_VERSION}</p>}
      {error && (
        <p className="work-error" role="alert">
          {error}
        </p>
      )}
      {saved && <p className="work-saving" role="status">Saved to workspace files.</p>}
      {newest && !saved && (
        <div className="button-row end">
          <button type="button" className="button primary small" disabled={saving || (data.kind === "text" && text === "")} onClick={() => void save()}>
            Save as new version
          </button>
        </div>
      )}
    </div>
  );
}

function ReviewBody({ teamId, post }: { teamId: string; post: ProjectPost & { file: string; filePath: string; reply: string } }) {
  const versions = useWorkQuery(projectKeys.versions(teamId, post.filePath), () => loadVersions(teamId, post.filePath));
  return (
    <WorkLoader query={versions}>
      {(list) => {
        const version = list.find((v) => v.id === post.file);
        if (!version || (version.kind !== "text" && version.kind !== "image")) return <p className="project-note">Open workspace files to inspect this version.</p>;
        const op = version.kind === "image" ? imageOperation(post.reply) : null;
        if (version.kind === "image" && !op) return <p className="project-note">No supported image edit in this reply.</p>;
        return <Proposal teamId={teamId} post={post} version={version} newest={list[0]?.id === version.id} op={op} />;
      }}
    </WorkLoader>
  );
}

export function FileEditReview({ teamId, post }: { teamId: string; post: ProjectPost & { file: string; filePath: string; reply: string } }) {
  const [open, setOpen] = useState(false);
  return (
    <details className="file-review" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>Review {post.filePath}</summary>
      {open && <ReviewBody teamId={teamId} post={post} />}
    </details>
  );
}
