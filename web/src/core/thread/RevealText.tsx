import { useEffect, useRef, useState } from "react";
import { MessageMarkdown } from "../render";
import { TypingReveal, type RevealMode } from "./typingReveal";

interface Props {
  text: string;
  mode: RevealMode;
  initial: string;
  onFrame?: (text: string) => void;
}

/** Markdown that takes shape while its text grows, a few characters per display frame. */
export function RevealText({ text, mode, initial, onFrame }: Props) {
  const [shown, setShown] = useState(initial);
  const frameRef = useRef(onFrame);
  frameRef.current = onFrame;
  const revealRef = useRef<TypingReveal | null>(null);

  useEffect(() => {
    const reveal = new TypingReveal(mode, initial, (frame) => {
      setShown(frame);
      frameRef.current?.(frame);
    });
    revealRef.current = reveal;
    return () => reveal.dispose();
    // The reveal is made once per row; later targets go through setTarget.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    revealRef.current?.setTarget(text);
  }, [text]);

  return <MessageMarkdown content={shown} />;
}
