import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app";
import { PageServicesProvider } from "./services";
import { realPageServices } from "./realPageServices";
import { ScreenBoundary } from "./ui";

const reload = () => window.location.reload();
const services = realPageServices();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ScreenBoundary title="Veska hit a problem it can’t show." actionLabel="Reload" onAction={reload}>
      <PageServicesProvider services={services}>
        <AppRoot />
      </PageServicesProvider>
    </ScreenBoundary>
  </StrictMode>,
);
