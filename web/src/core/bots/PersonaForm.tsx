import type { PersonaFormProps } from "../shell/slots";
import { PersonaEditor } from "./PersonaEditor";

/** The shell's "Edit persona" sheet for a bot opened from its conversation header. */
export function PersonaForm({ bot, close }: PersonaFormProps) {
  return <PersonaEditor bot={bot} done={close} cancel={close} />;
}
