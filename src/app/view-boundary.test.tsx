// @vitest-environment jsdom
import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PanelFailure, ViewBoundary } from "./view-boundary";
import { domRender } from "../../testing/dom-render";

// In the frame: the agenda throws on every render, the search dialog whenever it is open.
const broken = vi.hoisted(() => ({ agenda: true }));
vi.mock("../agenda/agenda-list", async (actual) => ({
  ...(await actual<typeof import("../agenda/agenda-list")>()),
  AgendaList: () => {
    if (broken.agenda) throw new Error("agenda broke");
    return <p>agenda fine</p>;
  },
}));
vi.mock("../language/search-dialog", async (actual) => ({
  ...(await actual<typeof import("../language/search-dialog")>()),
  SearchOverlay: ({ open }: { open: boolean }) => {
    if (open) throw new TypeError("hit.title is an object");
    return null;
  },
}));

import { AppShell } from "./app-shell";

const dom = domRender();

beforeEach(() => {
  // React reports every caught error on the console; the tests look at the page instead.
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function Throws({ when }: { when: boolean }) {
  if (when) throw new Error("bad record");
  return <p>shown</p>;
}

describe("ViewBoundary", () => {
  test("a throwing child shows the line with its message; siblings outside stay", () => {
    dom.mount(
      <div>
        <nav>nav</nav>
        <ViewBoundary>
          <Throws when />
        </ViewBoundary>
      </div>,
    );
    expect(dom.host.querySelector("[role=alert]")!.textContent).toBe("This view failed to show: bad record");
    expect(dom.host.querySelector("nav")!.textContent).toBe("nav");
  });

  test("a change of its reset keys gives the child a new chance; the same keys keep the line", () => {
    let setBroken!: (v: { broken: boolean; round: number }) => void;
    function Host() {
      const [s, set] = useState({ broken: true, round: 0 });
      setBroken = set;
      return (
        <ViewBoundary resetKeys={[s.round]}>
          <Throws when={s.broken} />
        </ViewBoundary>
      );
    }
    dom.mount(<Host />);
    expect(dom.host.textContent).toContain("failed to show");
    // Mended, but the keys are the same: the line stays until something new comes.
    act(() => setBroken({ broken: false, round: 0 }));
    expect(dom.host.textContent).toContain("failed to show");
    act(() => setBroken({ broken: false, round: 1 }));
    expect(dom.host.textContent).toBe("shown");
    // Broken again with new keys: caught again, no loop.
    act(() => setBroken({ broken: true, round: 2 }));
    expect(dom.host.textContent).toBe("This view failed to show: bad record");
  });

  test("a thrown value that is no error, and one that refuses to become text, still give a line", () => {
    function ThrowsValue({ value }: { value: unknown }): null {
      throw value;
    }
    dom.mount(
      <>
        <ViewBoundary what="dialog">
          <ThrowsValue value="plain text" />
        </ViewBoundary>
        <ViewBoundary what="panel">
          <ThrowsValue value={{ toString: 1, valueOf: 1 }} />
        </ViewBoundary>
      </>,
    );
    expect([...dom.host.querySelectorAll("[role=alert]")].map((p) => p.textContent)).toEqual([
      "This dialog failed to show: plain text",
      "This panel failed to show: unknown error",
    ]);
  });
});

describe("the failed panel and the focus", () => {
  function Panel({ broken }: { broken: boolean }) {
    if (broken) throw new Error("bad event");
    return <button type="button">Edit</button>;
  }
  function Page({ broken }: { broken: boolean }) {
    return (
      <>
        <button type="button">Row</button>
        <ViewBoundary what="panel" fallback={(line) => <PanelFailure line={line} onClose={() => {}} />}>
          <Panel broken={broken} />
        </ViewBoundary>
      </>
    );
  }
  const byText = (text: string) => [...dom.host.querySelectorAll("button")].find((b) => b.textContent === text)!;

  test.each([
    ["the panel held the focus: its close button takes it", "Edit", true],
    ["the focus was on the row that opened it: it stays there", "Row", false],
  ])("%s", (_case, focused, toClose) => {
    dom.mount(<Page broken={false} />);
    byText(focused).focus();
    dom.mount(<Page broken={true} />);
    expect(dom.host.querySelector("[role=alert]")!.textContent).toBe("This panel failed to show: bad event");
    expect(document.activeElement).toBe(toClose ? dom.host.querySelector("button[aria-label=Close]") : byText("Row"));
  });
});

describe("in the frame", () => {
  class QuietStream {
    addEventListener() {}
    close() {}
  }
  const json = (body: unknown) =>
    new Response(JSON.stringify(body), { headers: { "content-type": "application/json" } });
  function serve() {
    vi.stubGlobal("EventSource", QuietStream);
    vi.stubGlobal("fetch", async (input: RequestInfo | URL) => {
      const path = new URL(input instanceof Request ? input.url : String(input)).pathname;
      // An account and a read calendar: setup is done, so the frame stays on the agenda.
      if (path === "/v1/sync")
        return json({
          changes: [
            { entity_type: "account", id: "a1", op: "upsert", data: { id: "a1", provider: "ics", status: "active" } },
            { entity_type: "calendar", id: "c1", op: "upsert", data: { id: "c1", name: "Work", read_enabled: true } },
          ],
          next_cursor: "c1",
          has_more: false,
        });
      if (path === "/v1/me") return json({ user: { display_name: "Sam", timezone: "UTC" }, scopes: [] });
      if (path === "/v1/notification-settings") return json({ ntfy: null, digest: null });
      return json({ items: [] });
    });
  }
  const button = (text: string) =>
    [...dom.host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.startsWith(text))!;
  const settle = async () => {
    for (let i = 0; i < 5; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  };

  async function mountFrame() {
    serve();
    const onSignOut = vi.fn();
    await dom.mountAsync(
      <AppShell
        baseUrl="http://srv.test"
        token="rizori_t"
        platform={{ kind: "desktop", oauthReturnUrl: "rizori://oauth-done" }}
        install={{ mode: "none", install: async () => {} }}
        onSignOut={onSignOut}
      />,
    );
    await settle();
    return { onSignOut };
  }

  test("a view that throws leaves the navigation and sign-out working; switching views tries again", async () => {
    broken.agenda = true;
    const { onSignOut } = await mountFrame();
    expect(dom.host.querySelector("main")!.textContent).toBe("This view failed to show: agenda broke");
    expect(dom.host.querySelector("nav")).not.toBeNull();

    await act(async () => button("Tasks").click());
    expect(dom.host.querySelector("main")!.textContent).toContain("No open tasks.");

    // Back to the agenda, now mended: the view gets its new chance.
    broken.agenda = false;
    await act(async () => button("Agenda").click());
    expect(dom.host.querySelector("main")!.textContent).toContain("agenda fine");

    broken.agenda = true;
    await act(async () => button("Calendars").click());
    await act(async () => button("Agenda").click());
    expect(dom.host.querySelector("main")!.textContent).toContain("agenda broke");
    await act(async () => button("Change server / sign out").click());
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });

  test("a dialog that throws shows its line over the frame, closes, and opens afresh", async () => {
    broken.agenda = false;
    await mountFrame();
    const opener = button("Search");
    opener.focus();
    await act(async () => opener.click());
    const dialog = dom.host.querySelector("[role=dialog][aria-label=Search]")!;
    expect(dialog.textContent).toContain("This dialog failed to show: hit.title is an object");
    // The rest of the frame is still there under it.
    expect(dom.host.querySelector("main")!.textContent).toContain("agenda fine");
    // The way out has the focus, so Escape and Enter reach the dialog; closing gives it back.
    const close = [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Close")!;
    expect(document.activeElement).toBe(close);

    await act(async () => close.click());
    expect(dom.host.querySelector("[role=dialog]")).toBeNull();
    expect(document.activeElement).toBe(opener);
    await act(async () => button("Tasks").click());
    expect(dom.host.querySelector("main")!.textContent).toContain("No open tasks.");
    // Opened again it is tried again (and here fails again, with its line).
    await act(async () => button("Search").click());
    expect(dom.host.querySelector("[role=dialog][aria-label=Search]")!.textContent).toContain("failed to show");
  });
});
