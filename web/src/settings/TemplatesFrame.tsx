import { installCount, type Template } from "../network";
import { Card, Hint, PrimaryButton, SecondaryButton, SectionFrame } from "../ui";

export interface TemplatesFrameProps {
  templates: readonly Template[];
  /** The message of the last failed read of the list. */
  error: string | null;
  actions: {
    refreshTemplates(): Promise<void>;
    install(template: Template): Promise<void>;
    installError: string | null;
  };
}

export function TemplatesFrame({ templates, error, actions }: TemplatesFrameProps) {
  return (
    <SectionFrame
      title="Templates"
      blurb="Agents other people have shared. Installing one creates a local agent and adds any scheduled tasks it comes with."
      action={<SecondaryButton onClick={() => void actions.refreshTemplates()}>Refresh</SecondaryButton>}
    >
      {error !== null ? (
        <Hint>{"Couldn’t load templates: " + error}</Hint>
      ) : (
        <div className="vk-set-list">
          {templates.map((template, i) => (
            <Card key={template.id ?? i} className="vk-set-row">
              <div className="vk-set-row-main">
                <div className="vk-set-name">{template.name}</div>
                <div className="vk-set-sub vk-truncate">{`${template.description ?? ""} · ${installCount(template)} installs`}</div>
              </div>
              <PrimaryButton onClick={() => void actions.install(template)}>Install</PrimaryButton>
            </Card>
          ))}
          {templates.length === 0 && <Hint>No templates published yet.</Hint>}
        </div>
      )}
      {actions.installError !== null && <Hint reveal className="vk-set-error">{actions.installError}</Hint>}
    </SectionFrame>
  );
}
