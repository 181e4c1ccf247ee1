import { useState } from "react";
import { uploadOrigin, uploadPathPattern } from "../api";
import { botLook, initials, initialsColour } from "./avatarStyle";
import { BotPicture } from "./BotPicture";

// Addresses whose image failed once show initials from then on.
const failedImages = new Set<string>();

export interface AvatarProps {
  name: string;
  bot?: boolean;
  size?: number;
  avatar?: string | null;
}

export function Avatar({ name, bot = false, size = 44, avatar }: AvatarProps) {
  const [, setFailed] = useState(0);
  const box = { width: size, height: size };
  if (bot) {
    const look = botLook(avatar);
    if (look.kind === "emoji") {
      return (
        <span className="avatar avatar-emoji" style={{ ...box, fontSize: size * 0.8 }} role="img" aria-label={name}>
          {look.text}
        </span>
      );
    }
    return (
      <span
        className="avatar avatar-bot"
        style={{ ...box, filter: look.kind === "tint" && look.rotation !== 0 ? `hue-rotate(${look.rotation}deg)` : undefined }}
        role="img"
        aria-label={name}
      >
        <BotPicture size={size} />
      </span>
    );
  }
  if (avatar && uploadPathPattern.test(avatar) && !failedImages.has(avatar)) {
    return (
      <img
        className="avatar avatar-image"
        src={uploadOrigin() + avatar}
        alt={name}
        width={size}
        height={size}
        onError={() => {
          failedImages.add(avatar);
          setFailed((n) => n + 1);
        }}
      />
    );
  }
  return (
    <span
      className="avatar avatar-initials"
      style={{ ...box, background: initialsColour(name), fontSize: size * 0.36 }}
      role="img"
      aria-label={name}
    >
      {initials(name)}
    </span>
  );
}
