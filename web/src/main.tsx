import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app";
import { ScreenBoundary } from "./ui";

const reload = () => window.location.reload();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ScreenBoundary title="Veska hit a problem it can’t show." actionLabel="Reload" onAction={reload}>
      <AppRoot />
    </ScreenBoundary>
  </StrictMode>,
);
