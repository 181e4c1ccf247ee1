// Account deletion is offered only when the typed text is the account's e-mail exactly.

export function canDeleteAccount(typed: string, email: string, running: boolean): boolean {
  return !running && email !== "" && typed === email;
}
