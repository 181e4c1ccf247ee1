// The built-in bot picture: a square vector drawing that ships with the client.
export function BotPicture({ size }: { size: number }) {
  return (
    <svg viewBox="0 0 64 64" width={size} height={size} aria-hidden="true" className="bot-picture">
      <rect width="64" height="64" rx="32" fill="#6d7cff" />
      <rect x="14" y="20" width="36" height="28" rx="12" fill="#ffffff" />
      <circle cx="25" cy="33" r="4" fill="#3b3f8f" />
      <circle cx="39" cy="33" r="4" fill="#3b3f8f" />
      <path d="M26 41q6 4 12 0" stroke="#3b3f8f" strokeWidth="2.5" fill="none" strokeLinecap="round" />
      <rect x="30" y="10" width="4" height="10" rx="2" fill="#ffffff" />
      <circle cx="32" cy="10" r="4" fill="#ffd166" />
    </svg>
  );
}
