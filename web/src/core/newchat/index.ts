export { ProfileForm } from "./ProfileForm";
export { startChatIn, useStartChat, type StartTarget } from "./startChat";
