// Probe page of the desktop tests: listens for links like the front end does, and once a link
// "rizori://probe/attach?port=N" names the test's loopback server, runs the snippets that
// server hands out and posts back what they gave.
const ipc = window.nativeIpc;
const AsyncFunction = (async () => {}).constructor;
let base = null;
const early = [];

function post(path, body) {
  return fetch(base + path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
}

function describe(error) {
  return typeof error === "string" ? error : String(error && error.message ? error.message : error);
}

async function runSnippets() {
  for (;;) {
    let job;
    try {
      job = await (await fetch(base + "/next")).json();
    } catch {
      await new Promise((r) => setTimeout(r, 200));
      continue;
    }
    if (!job || job.id === undefined) continue;
    try {
      const value = await new AsyncFunction("ipc", job.code)(ipc);
      await post("/result", { id: job.id, ok: true, value: value === undefined ? null : value });
    } catch (error) {
      await post("/result", { id: job.id, ok: false, error: describe(error) });
    }
  }
}

function onLinks(links) {
  for (const link of links) {
    const url = new URL(link);
    if (url.protocol === "rizori:" && url.host === "probe" && url.pathname === "/attach") {
      if (base) continue;
      base = "http://127.0.0.1:" + Number(url.searchParams.get("port"));
      document.getElementById("state").textContent = "attached";
      post("/report", { kind: "attached", ipc: typeof ipc, label: ipc && ipc.metadata.currentWindow.label, early });
      runSnippets();
    } else if (base) {
      post("/report", { kind: "link", link });
    } else {
      early.push(link);
    }
  }
}

window.probeLinks = [];
if (ipc) {
  const handler = ipc.registerCallback((event) => {
    window.probeLinks.push(event);
    onLinks(Array.isArray(event && event.payload) ? event.payload : []);
  });
  ipc.invoke("plugin:event|listen", { event: "deep-link://new-url", target: { kind: "Any" }, handler });
}
