// Prints "passed failed" from a Vitest JSON report; a missing or broken report counts as one failure.
import { readFileSync } from "node:fs";
try {
  const r = JSON.parse(readFileSync(process.argv[2], "utf8"));
  const failedSuites = (r.testResults ?? []).filter(
    (s) => s.status === "failed" && (s.assertionResults ?? []).length === 0,
  ).length;
  console.log(`${r.numPassedTests} ${r.numFailedTests + failedSuites}`);
} catch {
  console.log("0 1");
}
