// An object URL for a blob, revoked when the blob changes or the component goes.
import { useEffect, useState } from "react";

export function useObjectUrl(blob: Blob | undefined, type?: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!blob) {
      setUrl(null);
      return undefined;
    }
    const made = URL.createObjectURL(type === undefined ? blob : blob.slice(0, blob.size, type));
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [blob, type]);
  return url;
}

/**
 * The blob's text once read; null until then (or when `read` is false). A refetched blob of the
 * same version keeps the text read before until its own is read: versions never change.
 */
export function useBlobText(blob: Blob | undefined, read: boolean): string | null {
  const [text, setText] = useState<{ blob: Blob; text: string } | null>(null);
  useEffect(() => {
    if (!blob || !read) return undefined;
    let live = true;
    void blob.text().then((value) => {
      if (live) setText({ blob, text: value });
    });
    return () => {
      live = false;
    };
  }, [blob, read]);
  return read && text ? text.text : null;
}
