// A helper of the benchmarks (bench/lib holds no benchmark of its own): builds a one-script bench
// page from an entry module and serves it on loopback.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "vite";
import { serveDist, type StaticServer } from "../../testing/static-server";

export const repo = resolve(import.meta.dirname, "../..");

/**
 * Page code for a view bench: the app's stylesheet, and the frame's columns around the view as the
 * session gate and the frame draw them; the view goes into `main`.
 */
export const FRAME_PAGE = `
import { appStylesheet } from ${JSON.stringify(join(repo, "src/app/stylesheet"))};
const style = document.createElement("style");
style.textContent = appStylesheet;
document.head.append(style);
document.body.innerHTML = '<div class="app"><nav></nav><main></main></div>';
const main = document.querySelector("main");
`;

/** Writes `entry` as the page's script under build/<name>, builds it and serves the result. */
export async function serveBenchPage(name: string, entry: string): Promise<StaticServer> {
  const work = join(repo, "build", name);
  const src = join(work, "src");
  const out = join(work, "dist");
  mkdirSync(src, { recursive: true });
  writeFileSync(join(src, "entry.jsx"), entry);
  writeFileSync(
    join(work, "index.html"),
    '<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body><script type="module" src="/src/entry.jsx"></script></body></html>',
  );
  await build({
    configFile: false,
    root: work,
    logLevel: "warn",
    mode: "production",
    oxc: { jsx: { runtime: "automatic" } },
    resolve: { dedupe: ["react", "react-dom"] },
    server: { fs: { allow: [repo] } },
    build: { outDir: out, emptyOutDir: true, modulePreload: false },
  });
  return serveDist(out);
}
