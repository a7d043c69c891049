// A helper of the benchmarks: records their planning servers share.
import type { Calendar } from "../../src/data/types";

/** One writable calendar that is read, the default write target. */
export const workCalendar: Calendar = {
  id: "cal-1",
  name: "Work",
  color: "#3a7",
  read_enabled: true,
  writable: true,
  access_role: "owner",
  is_default_write_target: true,
};
