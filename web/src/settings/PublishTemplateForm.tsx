import { useState } from "react";
import { errorText } from "../base";
import type { Agent } from "../domain";
import { publishTemplate, templateForAgent, type ControlPlaneServices } from "../network";
import { PrimaryButton, TextInput, useReveal } from "../ui";

export interface PublishTemplateFormProps {
  agent: Agent;
  /** Whether the device belongs to an organisation (offers sharing within it only). */
  inOrganisation: boolean;
  controlPlane: ControlPlaneServices;
  onPublished: () => void;
}

export function PublishTemplateForm({ agent, inOrganisation, controlPlane, onPublished }: PublishTemplateFormProps) {
  const [description, setDescription] = useState("");
  const [orgOnly, setOrgOnly] = useState(false);
  const [publishing, setPublishing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const errorShown = useReveal<HTMLSpanElement>(error);

  async function publish() {
    setPublishing(true);
    setError(null);
    try {
      await publishTemplate(templateForAgent(agent, description, inOrganisation && orgOnly), controlPlane);
      onPublished();
    } catch (failure) {
      setError(errorText(failure));
      setPublishing(false);
    }
  }

  return (
    <div className="vk-set-editor">
      <TextInput
        className="vk-set-full"
        placeholder="One-line description for the library"
        aria-label="Description"
        value={description}
        onChange={(e) => setDescription(e.currentTarget.value)}
      />
      {inOrganisation && (
        <label className="vk-set-check">
          <input type="checkbox" checked={orgOnly} onChange={(e) => setOrgOnly(e.currentTarget.checked)} />
          Share with my organisation only
        </label>
      )}
      <div className="vk-set-buttons">
        <PrimaryButton disabled={publishing} onClick={() => void publish()}>
          {publishing ? "Publishing…" : "Publish"}
        </PrimaryButton>
        {error !== null && (
          <span ref={errorShown} className="vk-set-inline-error">
            {error}
          </span>
        )}
      </div>
    </div>
  );
}
