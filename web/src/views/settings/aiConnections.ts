// AI connection texts and rules: providers, the rows of the list, the key form's body and the
// check of the ChatGPT sign-in address.

export type Provider = "openai" | "anthropic" | "google" | "openrouter";

export const PROVIDERS: ReadonlyArray<{ id: Provider; label: string }> = [
  { id: "openai", label: "OpenAI" },
  { id: "anthropic", label: "Anthropic" },
  { id: "google", label: "Google" },
  { id: "openrouter", label: "OpenRouter" },
];

export interface Connection {
  provider: string;
  key_last4?: string | null;
  model?: string | null;
}

export interface AiSettings {
  platform_model?: string | null;
  team_models?: Array<{ id: string; team_name?: string; label?: string; model?: string }>;
  oauth_providers?: { openai?: boolean };
  auth_mode?: string | null;
  oauth_expired?: boolean;
  connections?: Connection[];
}

export const MODEL_MAX = 120;
export const INVALID_SIGN_IN = "Invalid sign-in location.";

export function providerLabel(provider: string): string {
  return PROVIDERS.find((p) => p.id === provider)?.label ?? provider;
}

/** "Provider · ••••abcd" for a saved key. */
export function connectionTitle(c: Connection): string {
  return `${providerLabel(c.provider)} · ••••${c.key_last4 ?? ""}`;
}

export function connectionOf(settings: AiSettings | undefined, provider: string): Connection | undefined {
  return settings?.connections?.find((c) => c.provider === provider);
}

/** The body of "Save key": trimmed model (null when blank), trimmed key, saved without becoming the default. */
export function keyFormBody(provider: Provider, model: string, key: string) {
  const trimmedModel = model.trim();
  return { provider, model: trimmedModel === "" ? null : trimmedModel, api_key: key.trim(), save_only: true as const };
}

export function chatGptButtonText(settings: AiSettings): string {
  return settings.auth_mode === "oauth" && !settings.oauth_expired ? "Reconnect ChatGPT" : "Sign in with ChatGPT";
}

/** The address to go to, when its origin is exactly the sign-in origin; throws otherwise. */
export function checkSignInLocation(url: unknown, signInOrigin: string): string {
  if (typeof url !== "string") throw new Error(INVALID_SIGN_IN);
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(INVALID_SIGN_IN);
  }
  if (parsed.origin !== signInOrigin || parsed.username !== "" || parsed.password !== "") throw new Error(INVALID_SIGN_IN);
  return parsed.href;
}
