import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { isApiError } from "../api";
import { powersApi, powersKeys } from "./powersApi";
import { counterText, PERSONA_LIMITS, personaChanges, personaFields, type Persona, type PersonaFields } from "./powersRules";
import { LoadingRule } from "./LoadingRule";
import "./bots.css";

export const SAVE_FALLBACK = "Couldn’t save this change. Try again.";

export function saveError(error: unknown): string {
  return isApiError(error) && error.message ? error.message : SAVE_FALLBACK;
}

/** The persona form with its own loading; `done` runs after a save. */
export function PersonaEditor({ bot, done, cancel }: { bot: string; done: () => void; cancel: () => void }) {
  const client = useQueryClient();
  const persona = useQuery({
    queryKey: powersKeys.persona(bot),
    queryFn: () => powersApi.agent(bot),
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
  useEffect(() => () => client.removeQueries({ queryKey: powersKeys.persona(bot) }), [client, bot]);
  if (!persona.data) return <LoadingRule name="persona" query={persona} />;
  return <PersonaFormFields key={persona.data.id} persona={persona.data} done={done} cancel={cancel} />;
}

function PersonaFormFields({ persona, done, cancel }: { persona: Persona; done: () => void; cancel: () => void }) {
  const client = useQueryClient();
  const [start] = useState(() => personaFields(persona));
  const [fields, setFields] = useState<PersonaFields>(start);
  const changes = personaChanges(start, fields);
  const changed = Object.keys(changes).length > 0;
  const save = useMutation({
    mutationFn: () => powersApi.savePersona(persona.id, changes),
    onSuccess: (answer) => {
      client.setQueryData(powersKeys.persona(persona.id), answer);
      void client.invalidateQueries({ queryKey: ["inbox"] });
      done();
    },
  });
  const set = (name: keyof PersonaFields) => (e: { target: { value: string } }) => setFields({ ...fields, [name]: e.target.value });
  return (
    <form
      className="persona-form"
      aria-label={`Persona for ${start.name}`}
      onSubmit={(e) => {
        e.preventDefault();
        if (changed && !save.isPending) save.mutate();
      }}
    >
      <label className="field-label">
        Name
        <input className="field" required value={fields.name} onChange={set("name")} />
      </label>
      <label className="field-label">
        Role
        <input className="field" maxLength={PERSONA_LIMITS.role} value={fields.role} onChange={set("role")} />
        <span className="hint">What the bot is, like “Research assistant”.</span>
      </label>
      <label className="field-label">
        What it helps with
        <textarea className="field" rows={3} maxLength={PERSONA_LIMITS.goal} value={fields.goal} onChange={set("goal")} />
      </label>
      <label className="field-label">
        Personality
        <textarea className="field" rows={3} maxLength={PERSONA_LIMITS.personality} value={fields.personality} onChange={set("personality")} />
        <span className="hint">How it sounds, like “Warm and brief”.</span>
      </label>
      <label className="field-label">
        Instructions
        <textarea className="field" rows={10} maxLength={PERSONA_LIMITS.instructions} value={fields.instructions} onChange={set("instructions")} />
        <span className="hint">The bot follows these in every chat.</span>
        <span className="counter">{counterText(fields.instructions.length, PERSONA_LIMITS.instructions)}</span>
      </label>
      {save.isError && <p className="error" role="alert">{saveError(save.error)}</p>}
      <div className="button-row">
        <button type="button" className="button" onClick={cancel}>
          Cancel
        </button>
        <button type="submit" className="button primary" disabled={!changed || save.isPending}>
          {save.isPending ? "Saving…" : "Save persona"}
        </button>
      </div>
    </form>
  );
}
