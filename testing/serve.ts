// Starts the in-memory planning server with the demo data set and keeps it running.
//   tsx testing/serve.ts [--port N] [--token rizori_...] [--dist DIR] [--empty] [--json]
// --port 0 lets the system choose; without --port, 8787 (the build's default address) is tried first.
// --dist also serves a built front end on loopback. --json prints one machine-readable line.
import { startPlanningServer, type PlanningServer } from "./planning-server";
import { demoSeed } from "./planning-demo";
import { demoQuickAdd } from "./demo-quick-add";
import { serveDist, type StaticServer } from "./static-server";

function parseArgs(argv: string[]) {
  const out: { port?: number; token?: string; dist?: string; empty: boolean; json: boolean } = {
    empty: false,
    json: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      const v = argv[++i];
      if (v === undefined) throw new Error(`${arg} needs a value`);
      return v;
    };
    if (arg === "--port") {
      const text = value();
      const port = Number(text);
      if (!/^\d+$/.test(text) || port > 65535) throw new Error(`Invalid port ${text}`);
      out.port = port;
    } else if (arg === "--token") out.token = value();
    else if (arg === "--dist") out.dist = value();
    else if (arg === "--empty") out.empty = true;
    else if (arg === "--json") out.json = true;
    else throw new Error(`Unknown argument ${arg}`);
  }
  return out;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const token = args.token ?? process.env.RIZORI_TOKEN;
  const seed = args.empty ? undefined : demoSeed();
  // The demo reads quick-add lines with the front end's grammar, as a real server would read them.
  const readQuickAdd = demoQuickAdd;
  let server: PlanningServer;
  if (args.port !== undefined) {
    server = await startPlanningServer({ port: args.port, token, seed, readQuickAdd });
  } else {
    const envPort = process.env.RIZORI_SERVER_PORT ? Number(process.env.RIZORI_SERVER_PORT) : 8787;
    try {
      server = await startPlanningServer({ port: envPort, token, seed, readQuickAdd });
    } catch (e) {
      if ((e as NodeJS.ErrnoException).code !== "EADDRINUSE") throw e;
      console.error(`Port ${envPort} is taken; using a free one.`);
      server = await startPlanningServer({ token, seed, readQuickAdd });
    }
  }
  let site: StaticServer | undefined;
  if (args.dist) site = await serveDist(args.dist);

  if (args.json) {
    console.log(JSON.stringify({ url: server.url, token: server.token, page: site?.url ?? null }));
  } else {
    if (site) console.log(`Rizori page:     ${site.url}/`);
    console.log(`Planning server: ${server.url}`);
    console.log(`API token:       ${server.token}`);
    console.log("Paste the server address and the token into the connect screen. Ctrl+C stops.");
  }

  const stop = async () => {
    await Promise.all([server.close(), site?.close()]);
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

main().catch((e) => {
  console.error(e instanceof Error ? e.message : e);
  process.exit(1);
});
