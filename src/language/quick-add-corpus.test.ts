// The whole reading of every line of the benchmark corpus, pinned: work on the grammar's speed
// must leave each of them as it was. After an intended change of reading, review the file's
// diff and rewrite it with `npx vitest run -u src/language/quick-add-corpus.test.ts`.
import { describe, expect, test } from "vitest";
import { CORPUS_OPTIONS, quickAddCorpus as corpus } from "../../bench/lib/quick-add-corpus";
import { parseQuickAdd, type QuickAddOptions, type QuickAddParse } from "./quick-add-parser";

// Two settings far apart: the benchmark's (Berlin in June) and a zone whose clock moves by
// 45 minutes, at the last second of a year, with no calendars to resolve names against.
const SETTINGS: Array<[string, QuickAddOptions]> = [
  ["Berlin, 2025-06-11 10:30", CORPUS_OPTIONS],
  ["Chatham, 2025-12-31 23:59:59", { now: "2025-12-31T23:59:59+13:45", timeZone: "Pacific/Chatham" }],
];

const EMPTY = JSON.stringify(parseQuickAdd("", SETTINGS[0][1]));

/** One line per corpus line: the line, then every field that differs from an empty line's reading. */
function reading(line: string, options: QuickAddOptions): string {
  const empty = JSON.parse(EMPTY) as Record<string, unknown>;
  const parse = parseQuickAdd(line, options) as unknown as Record<string, unknown>;
  const fields = Object.keys({ ...empty, ...parse }).filter(
    (key) => JSON.stringify(parse[key]) !== JSON.stringify(empty[key]),
  );
  const differing = Object.fromEntries(fields.map((key) => [key, parse[key]]));
  return JSON.stringify(line) + " " + JSON.stringify(differing);
}

describe("the quick-add corpus reads as pinned", () => {
  test.each(SETTINGS)("%s", async (label, options) => {
    const file = `./__snapshots__/quick-add-corpus.${label.split(",")[0].toLowerCase()}.txt`;
    await expect(corpus.map((line) => reading(line, options)).join("\n") + "\n").toMatchFileSnapshot(file);
  });
});

// The pinned files leave out what equals an empty line's reading; that reading itself is pinned.
test("an empty line reads as nothing", () => {
  const parse: QuickAddParse = JSON.parse(EMPTY);
  expect(parse).toEqual({
    title: "",
    due: null,
    recurrence: null,
    rrule: null,
    project: null,
    calendar: null,
    priority: null,
    dependency: null,
    dependencies: [],
    lead: null,
    nag: null,
    calendarRefs: null,
    calendarId: null,
    placement: null,
    tokens: [],
    warnings: ["empty-title"],
  });
});
