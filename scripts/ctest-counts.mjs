// Prints "passed failed" from CTest's summary line "N% tests passed, F tests failed out of T".
import { readFileSync } from "node:fs";
const text = (() => {
  try {
    return readFileSync(process.argv[2], "utf8");
  } catch {
    return "";
  }
})();
const m = text.match(/tests passed, (\d+) tests failed out of (\d+)/);
console.log(m ? `${Number(m[2]) - Number(m[1])} ${m[1]}` : /No tests were found/.test(text) ? "0 0" : "0 1");
