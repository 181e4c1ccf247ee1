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
  /** The name is shown right beside it: the picture is left out of the accessibility tree. */
  decorative?: boolean;
}

export function Avatar({ name, bot = false, size = 44, avatar, decorative = false }: AvatarProps) {
  const [, setFailed] = useState(0);
  const box = { width: size, height: size };
  const label = decorative ? ({ "aria-hidden": true } as const) : ({ role: "img", "aria-label": name } as const);
  if (bot) {
    const look = botLook(avatar);
    if (look.kind === "emoji") {
      return (
        <span className="avatar avatar-emoji" style={{ ...box, fontSize: size * 0.8 }} {...label}>
          {look.text}
        </span>
      );
    }
    return (
      <span
        className="avatar avatar-bot"
        style={{ ...box, filter: look.kind === "tint" && look.rotation !== 0 ? `hue-rotate(${look.rotation}deg)` : undefined }}
        {...label}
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
        alt={decorative ? "" : name}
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
      {...label}
    >
      {initials(name)}
    </span>
  );
}
