// The CalDAV services a user can connect with a user name and an app password.
// Only id, displayName, serverUrl and usernameHint are read by the client; the other fields describe
// how the server drives a synchronisation of the service and are never sent (the connect names the id).

export interface CalDavFlavor {
  id: string;
  displayName: string;
  iconId: string;
  /** The fixed CalDAV endpoint (https, host only), or "" when the user types one. */
  serverUrl: string;
  /** Other hosts the service's credentials may follow (the service links to hosts of its own). */
  trustedHostSuffixes: readonly string[];
  usernameHint: string;
  notes: string;
  syncCollection: "probe";
  multigetBatch: number;
  pollIntervalHintMs: number;
  assumeWritableWithoutPrivileges: boolean;
  requiresVTimezone: boolean;
  verified: boolean;
}

/** A row as offered in the Service list. */
type CalDavFlavorChoice = Pick<CalDavFlavor, "id" | "displayName" | "iconId" | "serverUrl" | "usernameHint">;

type FlavorDefaults = Pick<
  CalDavFlavor,
  | "syncCollection"
  | "multigetBatch"
  | "pollIntervalHintMs"
  | "assumeWritableWithoutPrivileges"
  | "requiresVTimezone"
  | "verified"
>;

export const calDavFlavorDefaults: Readonly<FlavorDefaults> = Object.freeze({
  syncCollection: "probe",
  multigetBatch: 50,
  pollIntervalHintMs: 300_000,
  assumeWritableWithoutPrivileges: true,
  requiresVTimezone: false,
  verified: false,
});

type OwnFields = Omit<CalDavFlavor, keyof FlavorDefaults> & Partial<FlavorDefaults>;

function flavor(own: OwnFields): Readonly<CalDavFlavor> {
  return Object.freeze({
    ...calDavFlavorDefaults,
    ...own,
    trustedHostSuffixes: Object.freeze([...own.trustedHostSuffixes]),
  });
}

const rows: readonly Readonly<CalDavFlavor>[] = [
  flavor({
    id: "generic",
    displayName: "CalDAV server",
    iconId: "caldav",
    serverUrl: "",
    trustedHostSuffixes: [],
    usernameHint: "as required by your server",
    notes:
      "Standards-only behaviour: discovery via current-user-principal / /.well-known/caldav, sync-collection when advertised, CTag+ETag diff otherwise.",
  }),
  flavor({
    id: "icloud",
    displayName: "iCloud Calendar",
    iconId: "icloud",
    serverUrl: "https://caldav.icloud.com",
    trustedHostSuffixes: ["icloud.com"],
    usernameHint: "Apple ID email; password must be an app-specific password (appleid.apple.com)",
    notes:
      "Principal and calendar home live on numbered pNN-caldav.icloud.com shard hosts reached through absolute hrefs, so credentials must follow the icloud.com domain. " +
      "Supports sync-collection. Needs VTIMEZONE alongside TZID. Reminder lists are separate collections without VEVENT support and are filtered out by supported-calendar-component-set.",
    requiresVTimezone: true,
  }),
  flavor({
    id: "fastmail",
    displayName: "Fastmail Calendar",
    iconId: "fastmail",
    serverUrl: "https://caldav.fastmail.com",
    trustedHostSuffixes: ["fastmail.com"],
    usernameHint: "Full email address; use an app password with CalDAV access",
    notes:
      "Standards-compliant; supports sync-collection and well-known discovery. Calendar home is /dav/calendars/user/<email>/.",
  }),
  flavor({
    id: "yahoo",
    displayName: "Yahoo Calendar",
    iconId: "yahoo",
    serverUrl: "https://caldav.calendar.yahoo.com",
    trustedHostSuffixes: ["yahoo.com"],
    usernameHint: "Yahoo email; use an app password (Account Security → Generate app password)",
    notes:
      "Behaviour from public client setup docs; sync-collection support unconfirmed, so it is probed and the CTag+ETag diff is the fallback.",
  }),
  flavor({
    id: "aol",
    displayName: "AOL Calendar",
    iconId: "aol",
    serverUrl: "https://caldav.aol.com",
    trustedHostSuffixes: ["aol.com"],
    usernameHint: "AOL email; use an app password",
    notes: "Same platform family as Yahoo; same probing strategy.",
  }),
  flavor({
    id: "nextcloud",
    displayName: "Nextcloud",
    iconId: "nextcloud",
    serverUrl: "",
    trustedHostSuffixes: [],
    usernameHint:
      "Nextcloud username; use an app password. Server URL is https://<host>/remote.php/dav (or just https://<host>).",
    notes:
      "Self-hosted: no fixed URL; /.well-known/caldav redirects to /remote.php/dav. Supports sync-collection (SabreDAV).",
  }),
];

/** The catalogue keyed by id, in catalogue order. */
export const calDavFlavors: Readonly<Record<string, Readonly<CalDavFlavor>>> = Object.freeze(
  Object.fromEntries(rows.map((row) => [row.id, row])),
);

/** The rows as the form offers them: catalogue order, with the generic server last. */
export function listCalDavFlavors(): CalDavFlavorChoice[] {
  const reduced = Object.values(calDavFlavors).map(({ id, displayName, iconId, serverUrl, usernameHint }) => ({
    id,
    displayName,
    iconId,
    serverUrl,
    usernameHint,
  }));
  // Array.prototype.sort is stable, so every other row keeps its catalogue place.
  return reduced.sort((a, b) => Number(a.id === "generic") - Number(b.id === "generic"));
}

export const calDavFlavorList: readonly Readonly<CalDavFlavorChoice>[] = Object.freeze(
  listCalDavFlavors().map((row) => Object.freeze(row)),
);
