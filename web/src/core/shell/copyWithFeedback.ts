import { useCallback, useEffect, useRef, useState } from "react";

export const COPY_RESULT_MS = 1800;

/** `copy(text)` writes to the clipboard; `result` reads "Copied" or "Copy unavailable" for 1.8 s. */
export function useCopyWithFeedback(): { copy: (text: string) => Promise<void>; result: string } {
  const [result, setResult] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const copy = useCallback(async (text: string) => {
    let outcome = "Copied";
    try {
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(text);
    } catch {
      outcome = "Copy unavailable";
    }
    if (!mounted.current) return;
    setResult(outcome);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setResult(""), COPY_RESULT_MS);
  }, []);

  return { copy, result };
}

/** The name the rest of the client knows this primitive by. */
export const copyWithFeedback = useCopyWithFeedback;
