import type { ComputerSetup } from "../../core/shell/computerSetup";
import { InstallSteps } from "./InstallSteps";
import { PairedComputers } from "./PairedComputers";
import { PairingForm } from "./PairingForm";
import { StatusCards } from "./StatusCards";
import { TailscaleName } from "./TailscaleName";

/** The content of "Your computer": status, connecting one, the paired ones and a hint. */
export function ComputerSection({ setup, openCode }: { setup: ComputerSetup | null; openCode?: (() => void) | undefined }) {
  const code = setup?.code;
  return (
    <div className="computer-section">
      <StatusCards />
      <div className="settings-block">
        <h5>{code ? "Approve this computer" : "Connect a computer"}</h5>
        {!code && <InstallSteps />}
        <PairingForm initialCode={code ?? ""} />
      </div>
      <PairedComputers />
      {openCode && (
        <button type="button" className="button" onClick={openCode}>
          Open Code on this computer
        </button>
      )}
      <p className="settings-note">
        Use your Claude or ChatGPT subscription on a paired computer. For local models, run Ollama there. On another machine, use its private{" "}
        <TailscaleName /> address for <code>BRIDGE_OLLAMA_URL</code>.
      </p>
    </div>
  );
}
