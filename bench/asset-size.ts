// Size of the front end as the executable carries it: a fresh build of the front end, packed by
// the build's own packer (Brotli, as embedded), each entry decoded again to check it round-trips.
// Run: npx tsx bench/asset-size.ts
// Goal: the embedded files together stay under 144,030 Brotli bytes, the size of the two files
// the desktop client started from (499,860 bytes unpacked).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { brotliDecompressSync } from "node:zlib";

const GOAL_BYTES = 144_030;
const ORIGINAL_PLAIN_BYTES = 499_860;

const repo = resolve(import.meta.dirname, "..");
const work = join(repo, "build", "bench-asset-size");
const dist = join(work, "dist");
const packed = join(work, "assets.gperf");
const nativeBuild = join(repo, "build", "native");
const packer = join(nativeBuild, "rizori_asset_pack");

// Tool output is kept back unless the step fails, so the figures stay readable.
function run(cmd: string, args: string[]) {
  try {
    execFileSync(cmd, args, { cwd: repo, stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    const { stdout, stderr } = e as { stdout?: Buffer; stderr?: Buffer };
    throw new Error(`${cmd} ${args.join(" ")} failed:\n${stdout ?? ""}${stderr ?? ""}`);
  }
}

mkdirSync(work, { recursive: true });
run("npx", ["vite", "build", "--outDir", dist, "--emptyOutDir", "--logLevel", "warn"]);
if (!existsSync(packer)) {
  run("cmake", ["-S", "native", "-B", nativeBuild, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", `-DRIZORI_DIST=${repo}/dist`]);
  run("cmake", ["--build", nativeBuild, "--target", "rizori_asset_pack", "-j", "8"]);
}
run(packer, [dist, packed, "rizori::bench"]);

/** The packer's output: each key's compressed bytes, read back from the generated table. */
function readPacked(text: string): Map<string, Buffer> {
  const blobs = new Map<number, Buffer>();
  for (const m of text.matchAll(/const unsigned char k_asset_(\d+)\[\] = \{([^}]*)\};/g)) {
    const bytes = m[2]
      .split(",")
      .map((s) => s.trim())
      .filter((s) => s !== "")
      .map(Number);
    blobs.set(Number(m[1]), Buffer.from(bytes));
  }
  const keys = new Map<string, Buffer>();
  const slots = text.split(/^%%$/m)[1] ?? "";
  for (const m of slots.matchAll(/^"((?:[^"\\]|\\.)*)", (\d+)$/gm)) {
    const key = m[1].replace(/\\([0-7]{3})/g, (_, o) => String.fromCharCode(parseInt(o, 8))).replace(/\\(.)/g, "$1");
    const blob = blobs.get(Number(m[2]));
    if (!blob) throw new Error(`no bytes for ${key}`);
    keys.set(key, blob);
  }
  if (keys.size === 0) throw new Error("the packer's table holds no files");
  return keys;
}

function filesOf(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesOf(path) : [path];
  });
}

const table = readPacked(readFileSync(packed, "latin1"));
const rows: Array<{ key: string; plain: number; brotli: number }> = [];
for (const file of filesOf(dist)) {
  const key = "/" + relative(dist, file).split("\\").join("/");
  const plain = readFileSync(file);
  const compressed = table.get(key);
  if (!compressed) throw new Error(`${key} is missing from the packed table`);
  if (!brotliDecompressSync(compressed).equals(plain)) throw new Error(`${key} does not decode to its file`);
  rows.push({ key, plain: plain.length, brotli: compressed.length });
}
if (rows.length !== table.size) throw new Error(`the table holds ${table.size} files, the build ${rows.length}`);

const total = rows.reduce((s, r) => s + r.brotli, 0);
const plainTotal = rows.reduce((s, r) => s + r.plain, 0);
const n = (x: number) => x.toLocaleString("en-US");
console.log(`embedded files: ${rows.length}`);
for (const r of rows)
  console.log(`  ${r.key.padEnd(40)} ${n(r.plain).padStart(9)} bytes plain  ${n(r.brotli).padStart(9)} bytes Brotli`);
console.log(
  `total: ${n(plainTotal)} bytes plain (original ${n(ORIGINAL_PLAIN_BYTES)}), ${n(total)} bytes Brotli (original ${n(GOAL_BYTES)})`,
);
const met = total < GOAL_BYTES;
console.log(
  `Brotli size goal (< ${n(GOAL_BYTES)} bytes): ${met ? "met" : "missed"} (${((total / GOAL_BYTES) * 100).toFixed(1)}% of the original)`,
);
console.log(
  "BENCH-RESULT " +
    JSON.stringify({
      bench: "asset-size",
      rows: [
        {
          figure: "Brotli size of the embedded files",
          value: `${n(total)} bytes (${rows.length} files, ${n(plainTotal)} plain)`,
          goal: `< ${n(GOAL_BYTES)} bytes (the original two files)`,
          met,
        },
      ],
    }),
);
