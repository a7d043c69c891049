import { describe, expect, test } from "vitest";
import { calDavFlavorDefaults, calDavFlavorList, calDavFlavors, listCalDavFlavors } from "./provider-catalogue";

describe("CalDAV service catalogue", () => {
  test("six rows in catalogue order, each built on the shared defaults", () => {
    expect(Object.keys(calDavFlavors)).toEqual(["generic", "icloud", "fastmail", "yahoo", "aol", "nextcloud"]);
    for (const row of Object.values(calDavFlavors)) {
      expect(row.syncCollection).toBe("probe");
      expect(row.multigetBatch).toBe(50);
      expect(row.pollIntervalHintMs).toBe(300_000);
      expect(row.assumeWritableWithoutPrivileges).toBe(true);
      expect(row.verified).toBe(false);
      expect(row.requiresVTimezone).toBe(row.id === "icloud");
    }
    expect(calDavFlavorDefaults.requiresVTimezone).toBe(false);
  });

  test.each([
    ["generic", "CalDAV server", "caldav"],
    ["icloud", "iCloud Calendar", "icloud"],
    ["fastmail", "Fastmail Calendar", "fastmail"],
    ["yahoo", "Yahoo Calendar", "yahoo"],
    ["aol", "AOL Calendar", "aol"],
    ["nextcloud", "Nextcloud", "nextcloud"],
  ])("%s is shown as %s with icon %s", (id, displayName, iconId) => {
    expect(calDavFlavors[id].displayName).toBe(displayName);
    expect(calDavFlavors[id].iconId).toBe(iconId);
  });

  test("the fixed endpoints are https hosts without a path, and their credentials stay in their own domain", () => {
    for (const id of ["icloud", "fastmail", "yahoo", "aol"]) {
      const row = calDavFlavors[id];
      const url = new URL(row.serverUrl);
      expect(url.protocol).toBe("https:");
      expect(row.serverUrl).toBe(url.origin);
      expect(row.trustedHostSuffixes).toHaveLength(1);
      expect(url.hostname.endsWith(row.trustedHostSuffixes[0])).toBe(true);
    }
    for (const id of ["generic", "nextcloud"]) {
      expect(calDavFlavors[id].serverUrl).toBe("");
      expect(calDavFlavors[id].trustedHostSuffixes).toEqual([]);
    }
  });

  test("the form's list puts the generic server last and carries only what the client reads", () => {
    expect(calDavFlavorList.map((row) => row.displayName)).toEqual([
      "iCloud Calendar",
      "Fastmail Calendar",
      "Yahoo Calendar",
      "AOL Calendar",
      "Nextcloud",
      "CalDAV server",
    ]);
    for (const row of calDavFlavorList) {
      expect(Object.keys(row).sort()).toEqual(["displayName", "iconId", "id", "serverUrl", "usernameHint"]);
      expect(row.usernameHint).toBe(calDavFlavors[row.id].usernameHint);
    }
    expect(listCalDavFlavors()).toEqual(calDavFlavorList);
  });

  test("the catalogue cannot be changed by a caller", () => {
    expect(Object.isFrozen(calDavFlavors)).toBe(true);
    expect(Object.isFrozen(calDavFlavors.icloud)).toBe(true);
    expect(Object.isFrozen(calDavFlavorList[0])).toBe(true);
    // A fresh list is the caller's own to sort or filter.
    const mine = listCalDavFlavors();
    mine.reverse();
    expect(calDavFlavorList[0].id).toBe("icloud");
  });
});
