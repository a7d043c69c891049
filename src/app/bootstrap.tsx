// The page's only script: the view root and the session gate, with the desktop platform.
import { createRoot } from "react-dom/client";
import { createDesktopPlatform } from "./platform-bridge";
import { SessionGate } from "./session-gate";

// No strict mode: every effect of the tree runs once per mount.
createRoot(document.getElementById("root")!).render(
  <SessionGate platform={createDesktopPlatform()} defaultBaseUrl={__RIZORI_DEFAULT_SERVER__} />,
);
