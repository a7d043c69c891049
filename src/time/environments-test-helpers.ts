// Test fixture: the library's "now" pinned in winter and in summer, and its
// default zone either left alone or moved to a zone far from UTC. The engine
// must give the same results in all of them.
import { Settings, type Zone } from "luxon";

interface Environment {
  label: string;
  now: string;
  defaultZone: string | null;
}

export const ENVIRONMENTS: Environment[] = [
  { label: "now in January", now: "2026-01-15T12:00:00Z", defaultZone: null },
  { label: "now in July", now: "2026-07-15T12:00:00Z", defaultZone: null },
  {
    label: "now in January, default zone Pacific/Chatham",
    now: "2026-01-15T12:00:00Z",
    defaultZone: "Pacific/Chatham",
  },
  { label: "now in July, default zone America/St_Johns", now: "2026-07-15T12:00:00Z", defaultZone: "America/St_Johns" },
];

export function pinEnvironment(env: Environment): void {
  let savedNow: () => number;
  let savedZone: Zone;
  beforeAll(() => {
    savedNow = Settings.now;
    savedZone = Settings.defaultZone;
    const fixed = Date.parse(env.now);
    Settings.now = () => fixed;
    if (env.defaultZone !== null) Settings.defaultZone = env.defaultZone;
  });
  afterAll(() => {
    Settings.now = savedNow;
    Settings.defaultZone = savedZone;
  });
}

/**
 * [zone, instant] of the 2025 clock changes the tests walk around, from zdump -v of each zone:
 * both ways in the north and the south, a half-hour change (Lord Howe) and a two-hour one (Troll).
 */
export const CLOCK_CHANGES_2025: [string, string][] = [
  ["America/New_York", "2025-03-09T07:00:00Z"],
  ["America/New_York", "2025-11-02T06:00:00Z"],
  ["Europe/Berlin", "2025-10-26T01:00:00Z"],
  ["Australia/Lord_Howe", "2025-04-05T15:00:00Z"],
  ["Australia/Lord_Howe", "2025-10-04T15:30:00Z"],
  ["Antarctica/Troll", "2025-03-30T01:00:00Z"],
  ["Antarctica/Troll", "2025-10-26T01:00:00Z"],
  ["America/Santiago", "2025-04-06T03:00:00Z"],
  ["America/Santiago", "2025-09-07T04:00:00Z"],
];
