import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { isDesktop, queryKeys, type SessionUser } from "../core/api";
import { BotPowersPanel, ownActiveBots } from "../core/bots";
import { ProfileForm } from "../core/newchat";
import { Avatar } from "../core/shell";
import type { SettingsProps } from "../core/shell/slots";
import { AiConnections } from "./settings/AiConnections";
import { ComputerSection } from "./settings/ComputerSection";
import { DeleteAccountBody } from "./settings/DeleteAccountBody";
import { FilesRow, personalTeamId } from "./files";
import { Group } from "./settings/Group";
import { NotificationsBody } from "./settings/NotificationsBody";
import { settingsApi, settingsKeys } from "./settings/settingsApi";
import { UpdatePanel } from "./settings/UpdatePanel";
import { usageLabel } from "./settings/usage";
import { UsageBody } from "./settings/UsageBody";
import "./settings/settings.css";

export const BRIDGE_HINT_POLL_MS = 20_000;

/** The "Settings" sheet: the user's account, computers, AI connections and this device. */
export function Settings({ setup, user, inbox, signOut, signingOut, logoutError, signedOut, workspace, openCode, changed }: SettingsProps) {
  return (
    <div className="settings">
      <div className="settings-who">
        <Avatar name={user.name} avatar={user.image ?? null} size={56} />
        <div>
          <strong>{user.name}</strong>
          <div className="settings-note">{user.email}</div>
        </div>
      </div>
      <ProfileGroup user={user} changed={changed} />
      {personalTeamId(inbox) && <FilesRow teamId={personalTeamId(inbox)} personal />}

      <section className="settings-section" aria-labelledby="settings-ai">
        <h3 id="settings-ai">AI &amp; privacy</h3>
        <ComputerGroup setup={setup} openCode={openCode} />
        <Group title="AI connections">
          <AiConnections />
        </Group>
        <Group title="Connectors and bot powers">
          <BotPowersPanel bots={ownActiveBots(inbox, user.id)} />
        </Group>
        <UsageGroup />
      </section>

      <section className="settings-section" aria-labelledby="settings-device">
        <h3 id="settings-device">This device</h3>
        {isDesktop() && <UpdatePanel />}
        <Group title="Notifications">
          <NotificationsBody userId={user.id} />
        </Group>
      </section>

      <section className="settings-section" aria-labelledby="settings-teams">
        <h3 id="settings-teams">Teams</h3>
        <div className="button-row">
          <button type="button" className="button" onClick={() => workspace("create")}>
            New team
          </button>
          <button type="button" className="button" onClick={() => workspace("join")}>
            Join team
          </button>
        </div>
      </section>

      <section className="settings-section" aria-labelledby="settings-account">
        <h3 id="settings-account">Account</h3>
        <div>
          <button type="button" className="button" disabled={signingOut} onClick={signOut}>
            Sign out
          </button>
          {logoutError && (
            <p className="settings-error" role="alert">
              {logoutError}
            </p>
          )}
        </div>
        <Group title="Delete account">
          <DeleteAccountBody email={user.email} signedOut={signedOut} />
        </Group>
      </section>
    </div>
  );
}

function ProfileGroup({ user, changed }: { user: SessionUser; changed: (user: SessionUser) => void }) {
  const client = useQueryClient();
  const [saved, setSaved] = useState(false);
  return (
    <Group title="Edit profile" hint={saved ? "Saved" : undefined}>
      <ProfileForm
        user={user}
        done={(next) => {
          changed(next);
          void client.invalidateQueries({ queryKey: queryKeys.profile(user.id) });
          setSaved(true);
        }}
      />
    </Group>
  );
}

/** "Your computer", whose hint reads the bridge status even while the group is closed. */
function ComputerGroup({ setup, openCode }: Pick<SettingsProps, "setup" | "openCode">) {
  const bridge = useQuery({ queryKey: settingsKeys.bridge(), queryFn: settingsApi.bridgeStatus, refetchInterval: BRIDGE_HINT_POLL_MS });
  const hint = bridge.isError ? "Unavailable" : bridge.data ? (bridge.data.online ? "Online" : "Offline") : "Checking…";
  return (
    <Group title="Your computer" hint={hint} initiallyOpen={setup !== null}>
      <ComputerSection setup={setup} openCode={openCode} />
    </Group>
  );
}

/** "AI usage", whose hint is the month's usage label even while the group is closed. */
function UsageGroup() {
  const usage = useQuery({ queryKey: settingsKeys.usage(), queryFn: settingsApi.usage });
  return (
    <Group title="AI usage" hint={usage.data ? usageLabel(usage.data) : undefined}>
      <UsageBody usage={usage} />
    </Group>
  );
}
