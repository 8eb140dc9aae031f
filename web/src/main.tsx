import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

function Placeholder() {
  return <main id="veska-placeholder">Veska</main>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
