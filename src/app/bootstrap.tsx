// The page's only script: the view root and the session gate, with the desktop platform, and
// above it what the host had to say at start.
import { createRoot } from "react-dom/client";
import { HostNotices } from "./host-notices";
import { createDesktopPlatform, hostNotices } from "./platform-bridge";
import { SessionGate } from "./session-gate";

// No strict mode: every effect of the tree runs once per mount.
createRoot(document.getElementById("root")!).render(
  <>
    <HostNotices lines={hostNotices()} />
    <SessionGate platform={createDesktopPlatform()} defaultBaseUrl={__RIZORI_DEFAULT_SERVER__} />
  </>,
);
