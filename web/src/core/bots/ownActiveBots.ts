import type { InboxAgent } from "../inbox/inboxTypes";

export interface OwnBot {
  id: string;
  teamId: string;
  bot: true;
  shared: false;
  name: string;
  avatar?: string;
}

/** The user's own bots that are neither paused nor disabled, in inbox order. */
export function ownActiveBots(inbox: unknown, userId: string): OwnBot[] {
  const agents = (inbox as { agents?: unknown } | null | undefined)?.agents;
  if (!Array.isArray(agents)) return [];
  return (agents as InboxAgent[])
    .filter((a) => (a.owner_user_id || a.created_by) === userId && a.status !== "paused" && a.status !== "disabled")
    .map((a) => {
      const bot: OwnBot = { id: a.id, teamId: a.team_id, bot: true, shared: false, name: a.name };
      if (a.avatar) bot.avatar = a.avatar;
      return bot;
    });
}
