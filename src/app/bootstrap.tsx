import { createRoot } from "react-dom/client";

// Placeholder until the session gate lands.
createRoot(document.getElementById("root")!).render(<p>Rizori</p>);
