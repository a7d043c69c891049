// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import type { ActionResult, ConnectInput, ConnectResult } from "../data/entity-actions";
import type { Account, WriteIssue } from "../data/types";
import type { FormGuardSlot } from "../ui/form-guard";
import {
  AccountsView,
  accountName,
  connectInputOf,
  initialConnectFields,
  isConnectReady,
  isSafeAuthorizationUrl,
  typedConnectText,
  labelOf,
  accountStatusLabels,
  syncedLabel,
  writeKindLabels,
  writeStateLabel,
  type AccountsViewProps,
  type ConnectFields,
} from "./accounts-view";
import { deferred, domRender, setFieldValue as type } from "../../testing/dom-render";

const fields = (over: Partial<ConnectFields>): ConnectFields => ({ ...initialConnectFields(), ...over });

describe("typed connect text, which leaving the view would lose", () => {
  const settled = initialConnectFields();
  test.each<[string, Partial<ConnectFields>, boolean]>([
    ["the form as it starts", {}, false],
    ["a provider chosen", { provider: "caldav" }, false],
    [
      "another flavor, with its own server address",
      { provider: "caldav", flavor: "icloud", serverUrl: "https://caldav.icloud.com" },
      false,
    ],
    [
      "that flavor's address edited",
      { provider: "caldav", flavor: "icloud", serverUrl: "https://caldav.icloud.co" },
      true,
    ],
    ["a server address typed", { provider: "caldav", serverUrl: "https://dav.example.test" }, true],
    ["a username", { provider: "caldav", username: "me" }, true],
    ["a password", { password: "p" }, true],
    ["a feed address", { provider: "ics", feedUrl: "https://x.test/f.ics" }, true],
    ["a feed name", { feedName: "Kids" }, true],
  ])("%s", (_case, over, typed) => {
    expect(typedConnectText(fields(over), settled)).toBe(typed);
  });

  test("after a connect went out, only text typed since counts", () => {
    const sent = fields({ provider: "caldav", username: "me", password: "" });
    expect(typedConnectText(sent, sent)).toBe(false);
    expect(typedConnectText({ ...sent, password: "again" }, sent)).toBe(true);
  });
});

describe("connect input", () => {
  test.each<[string, Partial<ConnectFields>, string, ConnectInput]>([
    [
      "CalDAV values go untrimmed",
      {
        provider: "caldav",
        flavor: "fastmail",
        serverUrl: " https://dav.example.test ",
        username: " me ",
        password: " p w ",
      },
      "rizori://oauth-done",
      {
        provider: "caldav",
        flavor: "fastmail",
        serverUrl: " https://dav.example.test ",
        username: " me ",
        password: " p w ",
      },
    ],
    [
      "an ICS feed with a name",
      { provider: "ics", feedUrl: " https://f.test/a.ics", feedName: " Work " },
      "x",
      { provider: "ics", url: " https://f.test/a.ics", name: " Work " },
    ],
    [
      "an ICS feed with an empty name has no name key",
      { provider: "ics", feedUrl: "https://f.test/a.ics", feedName: "" },
      "x",
      { provider: "ics", url: "https://f.test/a.ics" },
    ],
    [
      "Google returns to the given address",
      { provider: "google", username: "ignored" },
      "rizori://oauth-done",
      { provider: "google", returnTo: "rizori://oauth-done" },
    ],
    [
      "Microsoft returns to the given address",
      { provider: "microsoft" },
      "rizori://oauth-done",
      { provider: "microsoft", returnTo: "rizori://oauth-done" },
    ],
  ])("%s", (_name, over, returnTo, expected) => {
    const input = connectInputOf(fields(over), returnTo);
    expect(input).toStrictEqual(expected);
  });

  test.each<[string, Partial<ConnectFields>, boolean]>([
    ["Google is always ready", { provider: "google" }, true],
    ["Microsoft is always ready", { provider: "microsoft", feedUrl: "" }, true],
    ["CalDAV with every field", { provider: "caldav", serverUrl: "https://h", username: "u", password: "p" }, true],
    ["CalDAV counts blanks as typed", { provider: "caldav", serverUrl: " ", username: " ", password: " " }, true],
    ["CalDAV without a password", { provider: "caldav", serverUrl: "https://h", username: "u", password: "" }, false],
    ["CalDAV without a user name", { provider: "caldav", serverUrl: "https://h", username: "", password: "p" }, false],
    ["CalDAV without an address", { provider: "caldav", serverUrl: "", username: "u", password: "p" }, false],
    ["ICS with a feed address", { provider: "ics", feedUrl: "https://f" }, true],
    ["ICS without one, name or not", { provider: "ics", feedUrl: "", feedName: "n" }, false],
  ])("readiness: %s", (_name, over, ready) => {
    expect(isConnectReady(fields(over))).toBe(ready);
  });
});

describe("labels", () => {
  test.each<[Readonly<Record<string, string>>, unknown, string]>([
    [writeKindLabels, "update", "Edit"],
    [writeKindLabels, "split", "Change to this and following events"],
    [writeKindLabels, "merge", "merge"],
    [writeKindLabels, "toString", "toString"],
    [writeKindLabels, undefined, "unknown"],
    [accountStatusLabels, "reauth_required", "Needs sign-in again"],
    [accountStatusLabels, "suspended", "suspended"],
    [accountStatusLabels, null, "unknown"],
  ])("%o of %o reads %s", (table, value, label) => {
    expect(labelOf(table, value)).toBe(label);
  });

  test.each<[Partial<Account>, string]>([
    [{ display_name: "Work", external_account_id: "w@x" }, "Work"],
    [{ display_name: "", external_account_id: "w@x" }, "w@x"],
    [{ display_name: null, external_account_id: "w@x" }, "w@x"],
    [{}, "Unnamed account"],
  ])("account %o is named %s", (over, name) => {
    expect(accountName({ id: "a", provider: "google", status: "active", ...over } as Account)).toBe(name);
  });

  test.each<[Partial<WriteIssue>, string]>([
    [{ state: "conflict", error: { message: "412" } }, "Changed on the calendar meanwhile: 412"],
    [{ state: "rejected", error: { message: "403" } }, "Rejected: 403"],
    [{ state: "anything", error: { message: "x" } }, "Rejected: x"],
    [{ state: "conflict" }, "Changed on the calendar meanwhile: no details given"],
    [{ state: "rejected", error: null }, "Rejected: no details given"],
    [{ state: "rejected", error: {} }, "Rejected: no details given"],
  ])("write %o reads %s", (over, text) => {
    expect(writeStateLabel({ id: "w", kind: "update", event_id: "e", state: "x", ...over } as WriteIssue)).toBe(text);
  });

  test("sync time: local date and time, or not synced yet", () => {
    const at = "2026-03-04T05:06:00.000Z";
    // the date and the time of day, without seconds
    expect(syncedLabel(at)).toBe(
      "synced " +
        new Intl.DateTimeFormat(undefined, {
          year: "numeric",
          month: "numeric",
          day: "numeric",
          hour: "numeric",
          minute: "2-digit",
        }).format(new Date(at)),
    );
    expect(syncedLabel(at)).not.toMatch(/\d:\d\d:\d\d/);
    expect(syncedLabel(null)).toBe("not synced yet");
    expect(syncedLabel(undefined)).toBe("not synced yet");
    expect(syncedLabel("yesterday")).toBe("synced yesterday");
  });
});

describe("authorization address check", () => {
  test.each<[unknown, boolean]>([
    ["https://accounts.example.test/o/oauth2/auth?x=1", true],
    ["HTTPS://Accounts.Example.Test/", true],
    ["http://127.0.0.1:8787/__oauth/google", true],
    ["http://127.9.9.9/a", true],
    ["http://localhost:9/a", true],
    ["http://[::1]:9/a", true],
    ["http://accounts.example.test/", false],
    ["http://127.0.0.1.example.test/", false],
    ["javascript:alert(1)", false],
    ["data:text/html,<script>1</script>", false],
    ["file:///etc/passwd", false],
    ["rizori://oauth-done", false],
    ["//accounts.example.test/", false],
    ["/relative", false],
    ["", false],
    [null, false],
    [42, false],
  ])("%o is %s", (text, safe) => {
    expect(isSafeAuthorizationUrl(text)).toBe(safe);
  });
});

// ---- the view ----

const dom = domRender();
const { mount } = dom;

const button = (text: string) => [...dom.host.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;
const buttons = (text: string) => [...dom.host.querySelectorAll("button")].filter((b) => b.textContent === text);
function labelled<T extends HTMLElement = HTMLInputElement>(text: string): T | null {
  const label = [...dom.host.querySelectorAll("label")].find((l) => l.textContent === text);
  return label ? (document.getElementById(label.htmlFor) as T | null) : null;
}
function click(el: HTMLElement | null) {
  if (!el) throw new Error("no such element");
  act(() => el.click());
}
async function flush() {
  await act(async () => {});
}
const status = () => dom.host.querySelector<HTMLElement>(".rule-form [role=status]");

function props(over: Partial<AccountsViewProps> = {}): AccountsViewProps {
  return {
    notice: null,
    accounts: [],
    writes: [],
    returnTo: "rizori://oauth-done",
    openUrl: vi.fn(async () => {}),
    eventTitle: vi.fn(() => "an event"),
    onConnect: vi.fn(async (): Promise<ConnectResult> => ({ ok: true, kind: "linked" })),
    onSync: vi.fn(),
    onDisconnect: vi.fn(async (): Promise<ActionResult> => ({ ok: true })),
    onDecide: vi.fn(async (): Promise<ActionResult> => ({ ok: true })),
    ...over,
  };
}

const account = (over: Partial<Account> = {}): Account => ({
  id: "acc-1",
  provider: "google",
  display_name: "Work",
  external_account_id: "w@example.test",
  status: "active",
  last_synced_at: null,
  ...over,
});

function fillCalDav(user = "me@example.test", password = "app-pass") {
  type(labelled<HTMLSelectElement>("Provider"), "caldav");
  type(labelled("Username"), user);
  type(labelled("App password"), password);
}

describe("AccountsView: empty state and lists", () => {
  test("no accounts and no changes: no changes box, one muted line", () => {
    mount(<AccountsView {...props()} />);
    expect(dom.host.querySelector(".orphans")).toBeNull();
    const items = [...dom.host.querySelectorAll("ul.rules li")];
    expect(items.map((li) => [li.className, li.textContent])).toEqual([["mut", "No accounts linked yet."]]);
    expect(dom.host.querySelector("[role=status]")).toBeNull();
  });

  test("undelivered changes: heading with the count, one line per change, buttons decide", () => {
    const writes: WriteIssue[] = [
      { id: "w1", kind: "update", event_id: "gone", state: "conflict", error: { message: "etag changed" } },
      { id: "w2", kind: "merge", event_id: "e2", state: "rejected", error: { message: "forbidden" } },
      { id: "w3", kind: "delete", event_id: null as unknown as string, state: "rejected" },
    ];
    const eventTitle = vi.fn((id: string | null) => (id === "e2" ? "Dentist" : "an event"));
    const p = props({ writes, eventTitle });
    mount(<AccountsView {...p} />);
    const box = dom.host.querySelector(".orphans")!;
    expect(box.getAttribute("role")).toBe("alert");
    expect(box.querySelector("h2")!.textContent).toBe("Changes that didn't reach the calendar · 3");
    expect(box.querySelector("p.mut")!.textContent).toBe(
      "Retry sends your version. Keep the calendar's version drops your change.",
    );
    const lines = [...box.querySelectorAll("li")].map((li) =>
      [...li.querySelectorAll("span")].map((s) => s.textContent),
    );
    expect(lines).toEqual([
      ["Edit: “an event”", "Changed on the calendar meanwhile: etag changed"],
      ["merge: “Dentist”", "Rejected: forbidden"],
      ["Delete: “an event”", "Rejected: no details given"],
    ]);
    expect(eventTitle).toHaveBeenCalledWith(null);
    click(buttons("Retry")[1]);
    click(buttons("Keep calendar's version")[0]);
    expect(p.onDecide).toHaveBeenNthCalledWith(1, writes[1], "retry");
    expect(p.onDecide).toHaveBeenNthCalledWith(2, writes[0], "cancel");
  });

  test("a line goes only when the frame's list drops it", async () => {
    const writes: WriteIssue[] = [
      { id: "w1", kind: "create", event_id: "e", state: "rejected", error: { message: "no" } },
    ];
    const p = props({ writes, onDecide: vi.fn(async () => ({ ok: false as const, message: "still" })) });
    mount(<AccountsView {...p} />);
    click(button("Retry"));
    await flush();
    expect(dom.host.querySelectorAll(".orphans li")).toHaveLength(1);
    mount(<AccountsView {...p} writes={[]} />);
    expect(dom.host.querySelector(".orphans")).toBeNull();
  });

  test.each([
    ["Couldn't link the account (access denied).", "warn"],
    ["Account connected. Choose which calendars to read in Calendars.", "mut"],
    ["Returned from sign-in.", "mut"],
  ])("notice %s is %s", (notice, cls) => {
    mount(<AccountsView {...props({ notice })} />);
    const p = dom.host.querySelector("p[role=status]")!;
    expect(p.textContent).toBe(notice);
    expect(p.className).toBe(cls);
    // The notice sits above the accounts heading.
    expect(p.compareDocumentPosition(dom.host.querySelector("h2")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  test("account lines: name fallback, raw provider, status style, sync time, Sync now", () => {
    const at = "2026-01-02T03:04:00.000Z";
    const accounts = [
      account({ id: "a1", display_name: "", external_account_id: "ext@x", last_synced_at: at }),
      account({ id: "a2", provider: "caldav", status: "reauth_required" }),
      account({ id: "a3", provider: "ics", status: "paused" }),
    ];
    const p = props({ accounts });
    mount(<AccountsView {...p} />);
    const rows = [...dom.host.querySelectorAll("ul.rules li")].map((li) =>
      [...li.querySelectorAll("span")].map((s) => `${s.className}:${s.textContent}`),
    );
    expect(rows).toEqual([
      ["title:ext@x", "tag:google", "mut:Connected", "mut:synced " + syncedLabel(at).slice("synced ".length)],
      ["title:Work", "tag:caldav", "warn:Needs sign-in again", "mut:not synced yet"],
      ["title:Work", "tag:ics", "warn:paused", "mut:not synced yet"],
    ]);
    click(buttons("Sync now")[2]);
    expect(p.onSync).toHaveBeenCalledWith(accounts[2]);
  });

  test("typing in the form leaves the lines as they are; new titles or lists show at once", () => {
    const writes: WriteIssue[] = [
      { id: "w1", kind: "update", event_id: "e1", state: "rejected", error: { message: "no" } },
      { id: "w2", kind: "create", event_id: "e2", state: "rejected", error: { message: "no" } },
    ];
    const eventTitle = vi.fn((id: string | null) => "Old " + id);
    const p = props({ writes, accounts: [account()], eventTitle });
    mount(<AccountsView {...p} />);
    expect(eventTitle).toHaveBeenCalledTimes(2);
    type(labelled<HTMLSelectElement>("Provider"), "ics");
    type(labelled("Feed URL"), "https://f.test/a.ics");
    type(labelled("Name"), "Mine");
    // The lines were not drawn again for the keystrokes.
    expect(eventTitle).toHaveBeenCalledTimes(2);
    const titles = () => [...dom.host.querySelectorAll(".orphans bdi")].map((b) => b.textContent);
    expect(titles()).toEqual(["Old e1", "Old e2"]);
    // The frame hands a new title rule when the replica or the agenda changed.
    mount(<AccountsView {...p} eventTitle={(id) => "New " + id} />);
    expect(titles()).toEqual(["New e1", "New e2"]);
    mount(<AccountsView {...p} eventTitle={(id) => "New " + id} writes={[writes[1]]} accounts={[]} />);
    expect(titles()).toEqual(["New e2"]);
    expect(dom.host.querySelector("ul.rules li")!.textContent).toBe("No accounts linked yet.");
    expect(labelled("Name")!.value).toBe("Mine");
  });

  test("a record missing the fields the view reads still renders", () => {
    const broken = { id: "b" } as unknown as Account;
    mount(<AccountsView {...props({ accounts: [broken] })} />);
    const spans = [...dom.host.querySelectorAll("ul.rules li span")].map((s) => s.textContent);
    expect(spans).toEqual(["Unnamed account", "unknown", "unknown", "not synced yet"]);
  });
});

describe("AccountsView: disconnect", () => {
  const two = [account({ id: "a1", display_name: "One" }), account({ id: "a2", display_name: "Two" })];

  test("the mark moves to the last account pressed", () => {
    mount(<AccountsView {...props({ accounts: two })} />);
    click(buttons("Disconnect")[0]);
    click(buttons("Disconnect")[0]); // now the second line's
    const lines = [...dom.host.querySelectorAll("ul.rules li")].map(
      (li) => [...li.querySelectorAll("button")].map((b) => b.textContent)[1],
    );
    expect(lines).toEqual(["Disconnect", "Confirm disconnect"]);
    expect(button("Confirm disconnect")!.className).toBe("danger");
  });

  test("a second confirm while the first is out sends nothing; a failure shows in the form's line", async () => {
    const answer = deferred<ActionResult>();
    const onDisconnect = vi.fn(() => answer.promise);
    mount(<AccountsView {...props({ accounts: two, onDisconnect })} />);
    click(buttons("Disconnect")[1]);
    const confirm = button("Confirm disconnect")!;
    click(confirm);
    act(() => confirm.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(onDisconnect).toHaveBeenCalledTimes(1);
    expect(onDisconnect).toHaveBeenCalledWith(two[1]);
    await act(async () => answer.resolve({ ok: false, message: "Request failed (500)" }));
    expect(button("Confirm disconnect")).toBeNull();
    expect(status()!.textContent).toBe("Request failed (500)");
    expect(status()!.className).toBe("warn");
    // Once answered, the account can be confirmed again.
    click(buttons("Disconnect")[1]);
    click(button("Confirm disconnect"));
    expect(onDisconnect).toHaveBeenCalledTimes(2);
    await flush();
  });

  test("a success clears the mark and shows nothing", async () => {
    const p = props({ accounts: two });
    mount(<AccountsView {...p} />);
    click(buttons("Disconnect")[0]);
    click(button("Confirm disconnect"));
    await flush();
    expect(button("Confirm disconnect")).toBeNull();
    expect(status()).toBeNull();
  });
});

describe("AccountsView: the add-account form", () => {
  test("opens on Google with Continue enabled and the sign-in line", () => {
    mount(<AccountsView {...props()} />);
    expect(dom.host.querySelector("h3")!.textContent).toBe("Add an account");
    expect(dom.host.querySelector(".attach.rule-form")).not.toBeNull();
    const provider = labelled<HTMLSelectElement>("Provider")!;
    expect(provider.value).toBe("google");
    expect([...provider.options].map((o) => o.textContent)).toEqual([
      "Google",
      "Microsoft",
      "CalDAV (iCloud, Yahoo, AOL, …)",
      "ICS feed (read-only)",
    ]);
    expect(button("Continue")!.disabled).toBe(false);
    expect(dom.host.querySelector(".rule-form p.mut")!.textContent).toBe(
      "You'll sign in with Google and come back here.",
    );
    type(provider, "microsoft");
    expect(dom.host.querySelector(".rule-form p.mut")!.textContent).toBe(
      "You'll sign in with Microsoft and come back here.",
    );
  });

  test("CalDAV: iCloud with its endpoint, Connect waits for user and password, services overwrite the address", () => {
    mount(<AccountsView {...props()} />);
    type(labelled<HTMLSelectElement>("Provider"), "caldav");
    const service = labelled<HTMLSelectElement>("Service")!;
    expect(service.value).toBe("icloud");
    expect([...service.options].map((o) => o.textContent)).toEqual([
      "iCloud Calendar",
      "Fastmail Calendar",
      "Yahoo Calendar",
      "AOL Calendar",
      "Nextcloud",
      "CalDAV server",
    ]);
    const server = labelled("Server URL")!;
    expect(server.value).toBe("https://caldav.icloud.com");
    expect(server.placeholder).toBe("https://…");
    const password = labelled("App password")!;
    expect(password.type).toBe("password");
    expect(["new-password", "off"]).toContain(password.autocomplete);
    expect(labelled("Username")!.autocomplete).toBe("off");
    expect(button("Connect")!.disabled).toBe(true);
    type(labelled("Username"), "me");
    expect(button("Connect")!.disabled).toBe(true);
    type(password, "pw");
    expect(button("Connect")!.disabled).toBe(false);

    type(service, "generic");
    expect(server.value).toBe("");
    expect(button("Connect")!.disabled).toBe(true);
    expect(dom.host.querySelector(".rule-form p.mut")!.textContent).toBe("as required by your server");
    type(server, "https://dav.example.test");
    expect(button("Connect")!.disabled).toBe(false);
    type(service, "nextcloud");
    expect(server.value).toBe("");
    type(server, "https://mine.example.test");
    type(service, "yahoo");
    expect(server.value).toBe("https://caldav.calendar.yahoo.com");
  });

  test("changing the provider keeps typed values", () => {
    mount(<AccountsView {...props()} />);
    fillCalDav("kept-user", "kept-pass");
    type(labelled<HTMLSelectElement>("Provider"), "ics");
    expect(labelled("Username")).toBeNull();
    type(labelled("Feed URL"), "https://f.test/x.ics");
    type(labelled<HTMLSelectElement>("Provider"), "caldav");
    expect(labelled("Username")!.value).toBe("kept-user");
    expect(labelled("App password")!.value).toBe("kept-pass");
    type(labelled<HTMLSelectElement>("Provider"), "ics");
    expect(labelled("Feed URL")!.value).toBe("https://f.test/x.ics");
    expect(labelled("Name")!.placeholder).toBe("Name (optional)");
    expect(labelled("Feed URL")!.placeholder).toBe("https://…/calendar.ics");
  });

  test("ICS: Connect waits for a feed address; an empty name is not sent", async () => {
    const p = props();
    mount(<AccountsView {...p} />);
    type(labelled<HTMLSelectElement>("Provider"), "ics");
    expect(button("Connect")!.disabled).toBe(true);
    type(labelled("Feed URL"), " https://f.test/x.ics ");
    click(button("Connect"));
    await flush();
    expect(p.onConnect).toHaveBeenCalledWith({ provider: "ics", url: " https://f.test/x.ics " });
  });

  test("linked: muted message, only the app password is cleared, nothing left to ask about", async () => {
    const p = props();
    const guard: FormGuardSlot = { current: null };
    mount(<AccountsView {...p} guard={guard} />);
    fillCalDav(" me ", "secret");
    click(button("Connect"));
    await flush();
    expect(p.onConnect).toHaveBeenCalledWith({
      provider: "caldav",
      flavor: "icloud",
      serverUrl: "https://caldav.icloud.com",
      username: " me ",
      password: "secret",
    });
    expect(status()!.textContent).toBe("Connected. Choose which calendars to read in Calendars.");
    expect(status()!.className).toBe("mut");
    expect(labelled("App password")!.value).toBe("");
    expect(labelled("Username")!.value).toBe(" me ");
    expect(labelled("Server URL")!.value).toBe("https://caldav.icloud.com");
    expect(button("Connect")!.disabled).toBe(true); // the password is needed again
    expect(guard.current?.unsaved()).toBe(false);
  });

  test("linked while the user typed on: the typed values stay, and leaving would ask", async () => {
    const answer = deferred<ConnectResult>();
    const guard: FormGuardSlot = { current: null };
    mount(<AccountsView {...props({ onConnect: vi.fn(() => answer.promise) })} guard={guard} />);
    fillCalDav("me", "secret");
    click(button("Connect"));
    type(labelled("Username"), "me-too");
    type(labelled("App password"), "other");
    await act(async () => answer.resolve({ ok: true, kind: "linked" }));
    expect(status()!.textContent).toBe("Connected. Choose which calendars to read in Calendars.");
    expect(labelled("Username")!.value).toBe("me-too");
    expect(labelled("App password")!.value).toBe("other");
    expect(guard.current?.unsaved()).toBe(true);
  });

  test("a refusal shows its message in the warning style and keeps every input", async () => {
    const p = props({ onConnect: vi.fn(async () => ({ ok: false as const, message: "Bad credentials (401)" })) });
    mount(<AccountsView {...p} />);
    fillCalDav("me", "secret");
    click(button("Connect"));
    await flush();
    expect(status()!.textContent).toBe("Bad credentials (401)");
    expect(status()!.className).toBe("warn");
    expect(labelled("App password")!.value).toBe("secret");
    expect(button("Connect")!.disabled).toBe(false);
  });

  test("busy: the button is disabled, a second press sends nothing, the old message is cleared", async () => {
    const answer = deferred<ConnectResult>();
    const onConnect = vi.fn(() => answer.promise);
    mount(<AccountsView {...props({ onConnect })} />);
    fillCalDav();
    type(labelled("App password"), "x");
    const connect = button("Connect")!;
    click(connect);
    expect(connect.disabled).toBe(true);
    act(() => connect.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(onConnect).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve({ ok: false, message: "first" }));
    expect(status()!.textContent).toBe("first");
    const second = deferred<ConnectResult>();
    onConnect.mockImplementation(() => second.promise);
    click(connect);
    expect(status()).toBeNull();
    await act(async () => second.resolve({ ok: true, kind: "linked" }));
    expect(connect.disabled).toBe(true); // password cleared
  });

  test("a rejected connect operation shows a failure instead of leaving the form busy", async () => {
    mount(<AccountsView {...props({ onConnect: vi.fn(async () => Promise.reject(new Error("boom"))) })} />);
    click(button("Continue"));
    await flush();
    expect(status()!.textContent).toBe("boom");
    expect(button("Continue")!.disabled).toBe(false);
  });

  test("Google: returnTo goes as handed in, or the page's own address without one", async () => {
    const p = props();
    mount(<AccountsView {...p} />);
    click(button("Continue"));
    await flush();
    expect(p.onConnect).toHaveBeenLastCalledWith({ provider: "google", returnTo: "rizori://oauth-done" });
    mount(<AccountsView {...p} returnTo={undefined} />);
    click(button("Continue"));
    await flush();
    expect(p.onConnect).toHaveBeenLastCalledWith({ provider: "google", returnTo: window.location.href });
  });

  test("redirect: opened in the browser; the finish text only once the open resolved, in the warning style", async () => {
    const opened = deferred<void>();
    const openUrl = vi.fn(() => opened.promise);
    const url = "https://accounts.example.test/auth?state=1";
    mount(
      <AccountsView
        {...props({ openUrl, onConnect: vi.fn(async () => ({ ok: true as const, kind: "redirect" as const, url })) })}
      />,
    );
    click(button("Continue"));
    await flush();
    expect(openUrl).toHaveBeenCalledWith(url);
    expect(status()).toBeNull();
    expect(button("Continue")!.disabled).toBe(false);
    await act(async () => opened.resolve());
    expect(status()!.textContent).toBe("Finish signing in in your browser; this window updates when you return.");
    expect(status()!.className).toBe("warn");
  });

  test("redirect: a refused open shows nothing and leaves the form ready", async () => {
    const openUrl = vi.fn(async () => Promise.reject(new Error("Not allowed to open url x")));
    const onConnect = vi.fn(async () => ({ ok: true as const, kind: "redirect" as const, url: "https://a.test/" }));
    mount(<AccountsView {...props({ openUrl, onConnect })} />);
    click(button("Continue"));
    await flush();
    expect(openUrl).toHaveBeenCalledTimes(1);
    expect(status()).toBeNull();
    expect(button("Continue")!.disabled).toBe(false);
  });

  test.each([
    "javascript:alert(document.cookie)",
    "data:text/html,x",
    "file:///etc/passwd",
    "http://evil.example.test/",
  ])("redirect to %s is refused and nothing is opened", async (url) => {
    const openUrl = vi.fn(async () => {});
    mount(
      <AccountsView
        {...props({ openUrl, onConnect: vi.fn(async () => ({ ok: true as const, kind: "redirect" as const, url })) })}
      />,
    );
    click(button("Continue"));
    await flush();
    expect(openUrl).not.toHaveBeenCalled();
    expect(status()!.textContent).toBe("The server sent a sign-in address that can't be opened safely.");
    expect(status()!.className).toBe("warn");
  });

  test("a failed connect's message stays until the next connect or failed disconnect", async () => {
    const p = props({
      accounts: [account()],
      onDisconnect: vi.fn(async () => ({ ok: false as const, message: "gone" })),
    });
    (p.onConnect as ReturnType<typeof vi.fn>).mockResolvedValue({ ok: false, message: "nope" });
    mount(<AccountsView {...p} />);
    click(button("Continue"));
    await flush();
    expect(status()!.textContent).toBe("nope");
    click(button("Disconnect"));
    click(button("Confirm disconnect"));
    await flush();
    expect(status()!.textContent).toBe("gone");
  });
});
