// The records the roads start from. The Chromium road (e2e/road-*.test.ts) and the desktop road
// (e2e/desktop-road-*.test.ts) walk the same steps on purpose, so they start from the same data:
// when only one of them fails, the layer between them is the broken one.
import type { Account, Calendar } from "../src/data/types";
import type { SeedData } from "./planning-server";

const quickAddCalendar = (id: string, name: string): Calendar => ({
  id,
  name,
  color: "#3a7",
  read_enabled: true,
  writable: true,
  access_role: "owner",
  is_default_write_target: id === "cal-fam",
});

/**
 * One Google account with two calendars (Family the default target), in New York. Both required
 * set-up steps are done, so going live stays on the agenda.
 */
export const quickAddRoadSeed: SeedData = {
  accounts: [{ id: "acc-1", provider: "google", display_name: "Home", status: "active", last_synced_at: null }],
  calendars: [quickAddCalendar("cal-fam", "Family"), quickAddCalendar("cal-work", "Work")],
  me: {
    user: { display_name: "Road Tester", timezone: "America/New_York", quiet_hours: null },
    scopes: ["read", "write"],
  },
};

/** The CalDAV account the sign-in road starts with; a connected one is a copy with another id. */
export const signInRoadAccount: Account = {
  id: "acc-1",
  provider: "caldav",
  display_name: "Family iCloud",
  external_account_id: "fam@example.test",
  status: "active",
  last_synced_at: null,
};

export const signInRoadSeed: SeedData = {
  accounts: [signInRoadAccount],
  calendars: [
    {
      id: "cal-1",
      name: "Family",
      color: "#3a7",
      read_enabled: true,
      writable: true,
      access_role: "owner",
      is_default_write_target: true,
    },
  ],
};
