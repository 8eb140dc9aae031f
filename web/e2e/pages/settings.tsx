// The settings screen alone in the main column, as the application root lays it out,
// over the window's shell (the harness's fake host). ?section=<id> opens a section;
// the "Reopen" button raises the section request like the root's openSettings.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { PageServicesProvider } from "../../src/services";
import { realPageServices } from "../../src/realPageServices";
import { SettingsScreen, isSettingsSectionId } from "../../src/settings";
import "../../src/ui";

const asked = new URLSearchParams(location.search).get("section");
const initialSection = isSettingsSectionId(asked) ? asked : undefined;

function Page() {
  const [request, setRequest] = useState(0);
  return (
    <div style={{ display: "flex", height: "100%", padding: 10, gap: 10 }}>
      <div style={{ display: "flex", flexDirection: "column", flex: 1, minWidth: 0 }}>
        <div style={{ display: "flex", justifyContent: "flex-end", padding: "12px 20px" }}>
          <button type="button" data-testid="reopen" style={{ fontSize: 12, color: "#9a9aa2" }} onClick={() => setRequest((n) => n + 1)}>
            Reopen
          </button>
        </div>
        <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
          <SettingsScreen initialSection={initialSection} sectionRequest={request} />
        </div>
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageServicesProvider services={realPageServices()}>
      <Page />
    </PageServicesProvider>
  </StrictMode>,
);
