export interface Workspace {
  id: string;
  name: string;
  personal: boolean;
}

interface TeamRecord {
  id?: unknown;
  name?: unknown;
}

/** The user's teams without the personal one, followed by the personal team as "Personal". */
export function workspaceList(teams: unknown, personalId: string): Workspace[] {
  const list = Array.isArray(teams) ? (teams as TeamRecord[]) : [];
  const shared = list
    .filter((t) => t && typeof t.id === "string" && t.id !== personalId)
    .map((t) => ({ id: t.id as string, name: typeof t.name === "string" ? t.name : "", personal: false }));
  return [...shared, { id: personalId, name: "Personal", personal: true }];
}

export function currentWorkspace(list: readonly Workspace[], chosen: string): Workspace {
  return list.find((w) => w.id === chosen) ?? (list[0] as Workspace);
}
