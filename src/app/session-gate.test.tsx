// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { VerifyResult } from "./server-check";

const frames = vi.hoisted(() => ({ mounted: [] as string[], unmounted: [] as string[], last: null as any }));
vi.mock("./app-shell", async () => {
  const { useEffect } = await import("react");
  return {
    AppShell: (p: any) => {
      frames.last = p;
      useEffect(() => {
        frames.mounted.push(p.token);
        return () => void frames.unmounted.push(p.token);
      }, [p.token]);
      return <div className="app">frame for {p.token}</div>;
    },
  };
});

import { ConnectScreen } from "./connect-screen";
import { SessionGate, safeLocalStorage } from "./session-gate";
import { appStylesheet } from "./stylesheet";
import { domRender } from "../../testing/dom-render";

const dom = domRender();
beforeEach(() => {
  frames.mounted = [];
  frames.unmounted = [];
  localStorage.clear();
});
afterEach(() => {
  dom.unmount();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const platform = { kind: "desktop" as const, oauthReturnUrl: "rizori://oauth-done" };
const input = (label: string) => dom.host.querySelector(`[aria-label="${label}"]`) as HTMLInputElement;

function type(el: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("SessionGate", () => {
  test("renders the whole stylesheet first, then the connect screen with the default address", () => {
    dom.mount(<SessionGate platform={platform} defaultBaseUrl="http://127.0.0.1:8787" />);
    const [style, main] = [...dom.host.children];
    expect(style.tagName).toBe("STYLE");
    expect(style.textContent).toBe(appStylesheet);
    expect(main.tagName).toBe("MAIN");
    expect(main.firstElementChild!.className).toBe("login");
    expect(input("Server URL").value).toBe("http://127.0.0.1:8787");
    expect(input("API token").value).toBe("");
  });

  test("a stored token starts the frame without a check; sign-out keeps the address and removes token and cursor", () => {
    localStorage.setItem("rizori.token", "rizori_a");
    localStorage.setItem("rizori.url", "https://srv.test");
    localStorage.setItem("rizori.cursor", "c9");
    const fetchSpy = vi.fn();
    vi.stubGlobal("fetch", fetchSpy);
    dom.mount(<SessionGate platform={platform} defaultBaseUrl="http://127.0.0.1:8787" />);
    expect(frames.mounted).toEqual(["rizori_a"]);
    expect(frames.last.baseUrl).toBe("https://srv.test");
    expect(frames.last.platform).toBe(platform);
    expect(frames.last.install.mode).toBe("none");
    expect(fetchSpy).not.toHaveBeenCalled();

    act(() => frames.last.onSignOut());
    expect(frames.unmounted).toEqual(["rizori_a"]);
    expect([
      localStorage.getItem("rizori.token"),
      localStorage.getItem("rizori.url"),
      localStorage.getItem("rizori.cursor"),
    ]).toEqual([null, "https://srv.test", null]);
    expect(input("Server URL").value).toBe("https://srv.test");
    expect(input("API token").value).toBe("");
    // The sign-out button is gone: its focus goes to the first empty field.
    expect(document.activeElement).toBe(input("API token"));
  });

  test("the first start puts no focus anywhere; a sign-out with no address kept focuses the address", () => {
    dom.mount(<SessionGate platform={platform} defaultBaseUrl="http://127.0.0.1:8787" />);
    expect(document.activeElement).toBe(document.body);
    dom.unmount();
    localStorage.setItem("rizori.token", "rizori_a");
    dom.mount(<SessionGate platform={platform} defaultBaseUrl="" />);
    act(() => frames.last.onSignOut());
    expect(document.activeElement).toBe(input("Server URL"));
  });

  test("storage that throws keeps the session in memory for this page", async () => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(safeLocalStorage()).toBeUndefined();
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ user: {}, scopes: [] }), { status: 200 }));
    dom.mount(<SessionGate platform={platform} defaultBaseUrl="http://127.0.0.1:8787" />);
    act(() => type(input("API token"), "  rizori_mem  "));
    await act(async () => {
      (dom.host.querySelector("form") as HTMLFormElement).requestSubmit();
    });
    expect(frames.mounted).toEqual(["rizori_mem"]);
    expect(frames.last.baseUrl).toBe("http://127.0.0.1:8787");
    act(() => frames.last.onSignOut());
    expect(input("Server URL").value).toBe("http://127.0.0.1:8787");
  });

  test("signing in again with another token builds a new frame", async () => {
    localStorage.setItem("rizori.token", "rizori_a");
    dom.mount(<SessionGate platform={platform} defaultBaseUrl="http://x.test" />);
    act(() => frames.last.onSignOut());
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ user: {}, scopes: ["read"] }), { status: 200 }));
    act(() => type(input("API token"), "rizori_b"));
    await act(async () => (dom.host.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(frames.mounted).toEqual(["rizori_a", "rizori_b"]);
    expect(frames.unmounted).toEqual(["rizori_a"]);
    expect(localStorage.getItem("rizori.token")).toBe("rizori_b");
    expect(localStorage.getItem("rizori.url")).toBe("http://x.test");
  });
});

describe("ConnectScreen", () => {
  test("Checking… while the check runs, one check at a time, then the message under the form", async () => {
    let finish!: (r: VerifyResult) => void;
    const verify = vi.fn(() => new Promise<VerifyResult>((r) => (finish = r)));
    const onConnected = vi.fn();
    dom.mount(<ConnectScreen baseUrl="srv.test" verify={verify} onConnected={onConnected} />);
    const button = dom.host.querySelector("button[type=submit]") as HTMLButtonElement;
    act(() => type(input("API token"), " rizori_x "));
    await act(async () => (dom.host.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(button.textContent).toBe("Checking…");
    expect(button.disabled).toBe(true);
    await act(async () => (dom.host.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(verify).toHaveBeenCalledTimes(1);
    expect(verify).toHaveBeenCalledWith("srv.test", " rizori_x ");
    await act(async () =>
      finish({ ok: false, message: "The server answered 403. Is https://srv.test a Rizori server?" }),
    );
    expect(button.textContent).toBe("Connect");
    const alert = dom.host.querySelector("p.warn[role=alert]")!;
    expect(alert.textContent).toBe("The server answered 403. Is https://srv.test a Rizori server?");
    expect(onConnected).not.toHaveBeenCalled();

    await act(async () => (dom.host.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(dom.host.querySelector("[role=alert]")).toBeNull();
    await act(async () => finish({ ok: true, name: "Ada", canWrite: false, baseUrl: "https://srv.test" }));
    expect(onConnected).toHaveBeenCalledWith({
      baseUrl: "https://srv.test",
      token: "rizori_x",
      name: "Ada",
      canWrite: false,
    });
  });

  test("leaving the address field normalises it; the token field is a password field without autocompletion", () => {
    dom.mount(<ConnectScreen baseUrl="" onConnected={() => {}} />);
    const address = input("Server URL");
    act(() => type(address, " localhost:8787// "));
    act(() => {
      address.focus();
      address.blur();
    });
    expect(address.value).toBe("http://localhost:8787");
    const token = input("API token");
    expect([token.type, token.autocomplete, token.placeholder]).toEqual(["password", "off", "rizori_… API token"]);
    expect(dom.host.querySelector("h1")!.textContent).toBe("Rizori");
  });

  test.each<[string, boolean]>([
    ["http://rizori.example.com", true],
    ["http://192.168.1.20:8787", true],
    ["http://localhost:8787", false],
    ["http://127.0.0.1:8787", false],
    ["rizori.example.com", false],
    ["https://rizori.example.com", false],
  ])("the address %j: the clear-text warning under the field is shown: %s", (text, shown) => {
    dom.mount(<ConnectScreen baseUrl="" onConnected={() => {}} />);
    act(() => type(input("Server URL"), text));
    const note = dom.host.querySelector("#in-clear");
    expect(note?.textContent ?? null).toBe(
      shown ? "This address is not encrypted: the token will be sent in clear." : null,
    );
    // It sits right under the field and describes it.
    if (shown) expect(input("Server URL").nextElementSibling).toBe(note);
    expect(input("Server URL").getAttribute("aria-describedby")).toBe(shown ? "in-clear" : null);
  });

  test("a plain http address still connects with the check's answer", async () => {
    const verify = vi.fn(async (): Promise<VerifyResult> => ({
      ok: true,
      name: "Ada",
      canWrite: true,
      baseUrl: "http://rizori.lan",
    }));
    const onConnected = vi.fn();
    dom.mount(<ConnectScreen baseUrl="http://rizori.lan" verify={verify} onConnected={onConnected} />);
    expect(dom.host.querySelector("#in-clear")).not.toBeNull();
    act(() => type(input("API token"), "rizori_x"));
    await act(async () => (dom.host.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(onConnected).toHaveBeenCalledWith({
      baseUrl: "http://rizori.lan",
      token: "rizori_x",
      name: "Ada",
      canWrite: true,
    });
  });

  test("a token pasted into the address field is refused with the check's text and not dressed up as an address", async () => {
    const fetchFn = vi.fn();
    vi.stubGlobal("fetch", fetchFn);
    dom.mount(<ConnectScreen baseUrl="" onConnected={() => {}} />);
    const address = input("Server URL");
    act(() => type(address, " rizori_secret "));
    act(() => {
      address.focus();
      address.blur();
    });
    expect(address.value).toBe(" rizori_secret ");
    await act(async () => (dom.host.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(dom.host.querySelector("p.warn[role=alert]")!.textContent).toBe(
      "That looks like an API token: paste it into the token field.",
    );
    expect(fetchFn).not.toHaveBeenCalled();
  });

  test.each<[string, string, string]>([
    ["?install=1", "manual", "Install Rizori on this device, then sign in."],
    ["?install=1", "installed", "Rizori is installed on this device."],
    ["", "manual", ""],
  ])("query %j with mode %s", (query, mode, first) => {
    window.history.replaceState(null, "", "/" + query);
    dom.mount(
      <ConnectScreen baseUrl="" install={{ mode: mode as any, install: async () => {} }} onConnected={() => {}} />,
    );
    const box = dom.host.querySelector(".install-box")!;
    expect(box.firstElementChild?.textContent ?? "").toContain(first);
    if (mode === "manual") expect(box.querySelector(".install-help")).not.toBeNull();
    window.history.replaceState(null, "", "/");
  });
});
