// The benchmark's quick-add lines (bench/quick-add-corpus.txt) and the setting they are read in:
// Berlin in June, with four calendars to resolve names against. The corpus test pins their
// readings in this same setting.
import { readFileSync } from "node:fs";
import type { QuickAddOptions } from "../../src/language/quick-add-parser";

export const quickAddCorpus: string[] = readFileSync(new URL("../quick-add-corpus.txt", import.meta.url), "utf8")
  .split("\n")
  .filter((line) => line.trim() !== "");

export const CORPUS_OPTIONS: QuickAddOptions = {
  now: "2025-06-11T08:30:00Z",
  timeZone: "Europe/Berlin",
  calendars: [
    { id: "c1", name: "Work" },
    { id: "c2", name: "Home" },
    { id: "c3", name: "Family" },
    { id: "c4", name: "Personal" },
  ],
};
