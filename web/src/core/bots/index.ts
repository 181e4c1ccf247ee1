export { BotPowersPanel } from "./BotPowersPanel";
export { ownActiveBots, type OwnBot } from "./ownActiveBots";
export { powersApi, powersKeys, type Connector, type HarnessStatus, type Memory } from "./powersApi";
export { PersonaEditor } from "./PersonaEditor";
