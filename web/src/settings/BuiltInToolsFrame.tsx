import { builtInTools } from "../assistant";
import { Card, SectionFrame } from "../ui";

/** The tools Veska always has, listed by name and what they do. */
export function BuiltInToolsFrame() {
  return (
    <SectionFrame title="Built-in tools" blurb="Always available to Veska. Agents can be narrowed to a subset.">
      <div className="vk-set-list">
        {builtInTools.map((tool) => (
          <Card key={tool.function.name}>
            <div className="vk-set-name">{tool.function.name}</div>
            <div className="vk-set-description">{tool.function.description}</div>
          </Card>
        ))}
      </div>
    </SectionFrame>
  );
}
