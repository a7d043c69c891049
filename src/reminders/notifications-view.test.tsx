// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import { toNotificationSettingsBody, type ActionResult, type NotificationForm } from "../data/entity-actions";
import { quietHoursBody } from "../data/request-bodies";
import type { NotificationServerSettings } from "../data/types";
import {
  NotificationsView,
  PUBLIC_NTFY_URL,
  toNotificationForm,
  type NotificationsViewProps,
} from "./notifications-view";
import type { FormGuardSlot } from "../ui/form-guard";
import { deferred, domRender, setFieldValue as type } from "../../testing/dom-render";

const snapshot = (over: Partial<NotificationServerSettings> = {}): NotificationServerSettings => ({
  ntfy: { base_url: "https://push.example.test", topic: "me-42", token_set: false },
  digest: { enabled: true, time: "07:30", send_when_empty: false },
  quietHours: null,
  ...over,
});

describe("toNotificationForm", () => {
  test.each<[string, NotificationServerSettings, NotificationForm]>([
    [
      "ntfy on, no quiet hours",
      snapshot(),
      {
        ntfyBaseUrl: "https://push.example.test",
        ntfyTopic: "me-42",
        ntfyToken: "",
        digestEnabled: true,
        digestTime: "07:30",
        digestWhenEmpty: false,
        quietOn: false,
        quietStart: "22:00",
        quietEnd: "07:00",
      },
    ],
    [
      "ntfy off, quiet hours 23:00 to 06:30, a stored token",
      snapshot({
        ntfy: null,
        quietHours: { start: "23:00", end: "06:30" },
        digest: { enabled: false, time: "08:00", send_when_empty: true },
      }),
      {
        ntfyBaseUrl: PUBLIC_NTFY_URL,
        ntfyTopic: "",
        ntfyToken: "",
        digestEnabled: false,
        digestTime: "08:00",
        digestWhenEmpty: true,
        quietOn: true,
        quietStart: "23:00",
        quietEnd: "06:30",
      },
    ],
  ])("%s", (_name, server, form) => {
    expect(toNotificationForm(server)).toStrictEqual(form);
  });

  test("a token the server says is set is never put into the form", () => {
    expect(
      toNotificationForm(snapshot({ ntfy: { base_url: "b", topic: "t", token_set: true, token: "leak" } })).ntfyToken,
    ).toBe("");
  });

  test("the public ntfy service is an https address", () => {
    expect(new URL(PUBLIC_NTFY_URL).protocol).toBe("https:");
  });
});

describe("save bodies from the form", () => {
  const form = (over: Partial<NotificationForm> = {}): NotificationForm => ({
    ...toNotificationForm(snapshot()),
    ...over,
  });
  test.each<[string, Partial<NotificationForm>, unknown]>([
    ["a blank topic switches ntfy off", { ntfyTopic: "   ", ntfyToken: "tok" }, null],
    [
      "an empty token is left out",
      { ntfyBaseUrl: " https://n.test ", ntfyTopic: " t " },
      { base_url: "https://n.test", topic: "t" },
    ],
    [
      "a typed token goes as typed",
      { ntfyTopic: "t", ntfyToken: " tok " },
      { base_url: "https://push.example.test", topic: "t", token: " tok " },
    ],
  ])("%s", (_name, over, ntfy) => {
    const body = toNotificationSettingsBody(form(over));
    expect(body.ntfy).toStrictEqual(ntfy);
    expect(body.digest).toStrictEqual({ enabled: true, time: "07:30", send_when_empty: false });
  });

  test.each<[boolean, unknown]>([
    [false, { quiet_hours: null }],
    [true, { quiet_hours: { start: "22:00", end: "07:00" } }],
  ])("quiet hours on=%s", (quietOn, body) => {
    expect(quietHoursBody(form({ quietOn }))).toStrictEqual(body);
  });
});

// ---- the view ----

const dom = domRender();
const { mount, unmount } = dom;

const byLabel = (label: string) => dom.host.querySelector<HTMLInputElement>(`[aria-label="${label}"]`);
const checkbox = (text: string) =>
  [...dom.host.querySelectorAll("label")].find((l) => l.textContent === text)?.querySelector("input") ?? null;
const save = () => [...dom.host.querySelectorAll("button")].find((b) => b.textContent === "Save")!;
const statusEl = () => dom.host.querySelector<HTMLElement>("[role=status]");
function click(el: HTMLElement | null) {
  if (!el) throw new Error("no such element");
  act(() => el.click());
}

function View(p: Partial<NotificationsViewProps>) {
  return <NotificationsView server={null} onSave={async () => ({ ok: true })} {...p} />;
}

/** Mounts with no snapshot, then hands one in, as a first visit does. */
function visit(server: NotificationServerSettings, onSave?: NotificationsViewProps["onSave"], guard?: FormGuardSlot) {
  mount(<View server={null} onSave={onSave} guard={guard} />);
  mount(<View server={server} onSave={onSave} guard={guard} />);
}

describe("NotificationsView: loading", () => {
  test("only Loading… until a snapshot arrives during the visit", () => {
    mount(<View />);
    expect(dom.host.innerHTML).toBe('<p class="empty">Loading…</p>');
    mount(<View server={snapshot()} />);
    expect(dom.host.querySelector("h2")!.textContent).toBe("Notifications");
  });

  test("a snapshot already there on entry is not used; the next one is, and later ones change nothing", () => {
    const old = snapshot({ ntfy: { base_url: "https://old.test", topic: "old", token_set: false } });
    mount(<View server={old} />);
    expect(dom.host.textContent).toBe("Loading…");
    mount(<View server={old} />); // the same record again: still the earlier visit's
    expect(dom.host.textContent).toBe("Loading…");
    const fresh = snapshot({ ntfy: { base_url: "https://new.test", topic: "new", token_set: true } });
    mount(<View server={fresh} />);
    expect(byLabel("ntfy server")!.value).toBe("https://new.test");
    mount(<View server={snapshot({ ntfy: { base_url: "https://later.test", topic: "later", token_set: false } })} />);
    expect(byLabel("ntfy server")!.value).toBe("https://new.test");
    expect(byLabel("ntfy access token")!.placeholder).toBe("Token saved. Type to replace.");
  });
});

describe("NotificationsView: the form", () => {
  test("without ntfy: the public address, an empty topic and the plain token placeholder", () => {
    visit(snapshot({ ntfy: null }));
    expect(byLabel("ntfy server")!.value).toBe(PUBLIC_NTFY_URL);
    expect(byLabel("ntfy server")!.placeholder).toBe("");
    expect(byLabel("ntfy topic")!.value).toBe("");
    expect(byLabel("ntfy topic")!.placeholder).toBe("Topic (leave empty to turn ntfy off)");
    const token = byLabel("ntfy access token")!;
    expect([token.type, token.autocomplete, token.value, token.placeholder]).toEqual([
      "password",
      "off",
      "",
      "Access token (only for protected topics)",
    ]);
    expect([...dom.host.querySelectorAll("h3")].map((h) => h.textContent)).toEqual([
      "Phone and desktop pings (ntfy)",
      "Quiet hours",
      "Morning digest",
    ]);
  });

  test("quiet hours: hidden while off, defaults on ticking, typed times survive switching off and on", () => {
    visit(snapshot());
    const quiet = checkbox(" Don't nag me during quiet hours")!;
    expect(quiet.checked).toBe(false);
    expect(byLabel("Quiet from")).toBeNull();
    click(quiet);
    expect([byLabel("Quiet from")!.value, byLabel("Quiet until")!.value]).toEqual(["22:00", "07:00"]);
    expect(dom.host.querySelector(".row .mut")!.textContent).toBe("to");
    type(byLabel("Quiet from"), "21:15");
    click(quiet);
    expect(byLabel("Quiet from")).toBeNull();
    click(quiet);
    expect(byLabel("Quiet from")!.value).toBe("21:15");
  });

  test("stored quiet hours 23:00 to 06:30 show ticked with their times", () => {
    visit(snapshot({ quietHours: { start: "23:00", end: "06:30" } }));
    expect(checkbox(" Don't nag me during quiet hours")!.checked).toBe(true);
    expect([byLabel("Quiet from")!.value, byLabel("Quiet until")!.value]).toEqual(["23:00", "06:30"]);
  });

  test("digest: time and empty-digest choice only while on, and kept while hidden", () => {
    visit(snapshot());
    expect(byLabel("Digest time")!.value).toBe("07:30");
    const whenEmpty = () => checkbox(" Send it even when there's nothing to report");
    click(whenEmpty());
    click(checkbox(" Send a daily digest"));
    expect(byLabel("Digest time")).toBeNull();
    expect(whenEmpty()).toBeNull();
    click(checkbox(" Send a daily digest"));
    expect(whenEmpty()!.checked).toBe(true);
  });
});

describe("NotificationsView: save", () => {
  test("success: Saved. in the muted style, the form set to what was sent with the token emptied", async () => {
    const answer = deferred<ActionResult>();
    const onSave = vi.fn((_form: NotificationForm) => answer.promise);
    const guard: FormGuardSlot = { current: null };
    visit(snapshot(), onSave, guard);
    expect(guard.current!.unsaved()).toBe(false);
    type(byLabel("ntfy topic"), "  new-topic ");
    type(byLabel("ntfy access token"), "s3cret");
    expect(guard.current!.unsaved()).toBe(true);
    click(save());
    const sent = onSave.mock.calls[0][0];
    expect(sent).toStrictEqual({ ...toNotificationForm(snapshot()), ntfyTopic: "  new-topic ", ntfyToken: "s3cret" });
    await act(async () => answer.resolve({ ok: true }));
    expect(statusEl()!.textContent).toBe("Saved.");
    expect(statusEl()!.className).toBe("mut");
    expect(guard.current!.unsaved()).toBe(false);
    expect(byLabel("ntfy server")!.value).toBe("https://push.example.test");
    expect(byLabel("ntfy topic")!.value).toBe("  new-topic ");
    expect(byLabel("ntfy access token")!.value).toBe("");
    // The placeholder follows the visit's snapshot, not the save.
    expect(byLabel("ntfy access token")!.placeholder).toBe("Access token (only for protected topics)");
    type(byLabel("ntfy topic"), "x");
    expect(statusEl()).toBeNull();
  });

  test("values typed while the save is out stay, and count as not saved; the saved token leaves", async () => {
    const answer = deferred<ActionResult>();
    const guard: FormGuardSlot = { current: null };
    visit(
      snapshot(),
      vi.fn(() => answer.promise),
      guard,
    );
    type(byLabel("ntfy access token"), "s3cret");
    click(save());
    type(byLabel("ntfy server"), "typed while saving");
    await act(async () => answer.resolve({ ok: true }));
    expect(byLabel("ntfy server")!.value).toBe("typed while saving");
    expect(byLabel("ntfy access token")!.value).toBe("");
    expect(guard.current!.unsaved()).toBe(true);
  });

  test("failure: its message in the warning style, every value kept, the typed token included", async () => {
    const onSave = vi.fn(async (): Promise<ActionResult> => ({ ok: false, message: "Invalid topic (invalid_field)" }));
    visit(snapshot(), onSave);
    type(byLabel("ntfy access token"), "s3cret");
    click(checkbox(" Don't nag me during quiet hours"));
    click(save());
    await act(async () => {});
    expect(statusEl()!.textContent).toBe("Invalid topic (invalid_field)");
    expect(statusEl()!.className).toBe("warn");
    expect(byLabel("ntfy access token")!.value).toBe("s3cret");
    expect(byLabel("Quiet from")!.value).toBe("22:00");
    // Nothing is disabled: pressing again sends again.
    click(save());
    expect(onSave).toHaveBeenCalledTimes(2);
    await act(async () => {});
  });

  test("a rejected save shows a failure and loses nothing", async () => {
    visit(
      snapshot(),
      vi.fn(async () => Promise.reject(new Error("offline"))),
    );
    type(byLabel("ntfy access token"), "t");
    click(save());
    await act(async () => {});
    expect(statusEl()!.className).toBe("warn");
    expect(byLabel("ntfy access token")!.value).toBe("t");
  });

  test("a new visit starts at Loading… and takes only the snapshot read for it", async () => {
    const first = snapshot();
    visit(first);
    click(save());
    await act(async () => {});
    unmount();
    mount(<View server={first} />);
    expect(dom.host.textContent).toBe("Loading…");
    expect(byLabel("ntfy topic")).toBeNull();
    mount(
      <View
        server={snapshot({ ntfy: { base_url: "https://push.example.test", topic: "as-saved", token_set: true } })}
      />,
    );
    expect(byLabel("ntfy topic")!.value).toBe("as-saved");
    expect(statusEl()).toBeNull();
  });
});
