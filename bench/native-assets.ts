// Runs the C++ benchmark of serving the embedded front end (bench/native-assets.cpp):
// builds dist/ into the native build, then prints lookup_asset against a plain copy.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";

const build = "build/native";
const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { stdio: "inherit" });

if (!existsSync("dist/index.html")) run("npx", ["vite", "build", "--logLevel", "warn"]);
run("cmake", ["-S", "native", "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", `-DRIZORI_DIST=${process.cwd()}/dist`]);
run("cmake", ["--build", build, "--target", "rizori_bench_assets", "-j", "8"]);
run(`${build}/rizori_bench_assets`, [process.argv[2] ?? "15"]);
