import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app";
import { PageEnvProvider } from "./env";
import { realPageEnv } from "./realPageEnv";
import { ScreenBoundary } from "./ui";

const reload = () => window.location.reload();
const env = realPageEnv();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ScreenBoundary title="Veska hit a problem it can’t show." actionLabel="Reload" onAction={reload}>
      <PageEnvProvider env={env}>
        <AppRoot />
      </PageEnvProvider>
    </ScreenBoundary>
  </StrictMode>,
);
