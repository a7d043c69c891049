// @vitest-environment jsdom
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, test, vi } from "vitest";
import { decideInstallMode, InstallHint, installHelpTexts, wantsInstall, type InstallMode } from "./install-prompt";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const iphone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Mobile/15E148";
const ipadDesktop =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1";
const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15";
const linux = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36";

describe("decideInstallMode", () => {
  test.each<[string, boolean, boolean, boolean, string, InstallMode]>([
    ["desktop shell wins over everything", true, true, true, iphone, "none"],
    ["installed app", false, true, true, iphone, "installed"],
    ["held prompt", false, false, true, iphone, "prompt"],
    ["iPhone", false, false, false, iphone, "ios"],
    ["iPod, any case", false, false, false, "xx IPOD yy", "ios"],
    ["iPad asking for the desktop site", false, false, false, ipadDesktop, "ios"],
    ["a Mac", false, false, false, mac, "manual"],
    ["Linux Chrome without a prompt", false, false, false, linux, "manual"],
    ["empty agent", false, false, false, "", "manual"],
  ])("%s", (_name, desktop, standalone, prompt, ua, mode) => {
    expect(decideInstallMode(desktop, standalone, prompt, ua)).toBe(mode);
  });
});

test.each([
  ["?install=1", true],
  ["install=1", true],
  ["?a=b&install=1", true],
  ["?install=true", false],
  ["?install=1x", false],
  ["?install=", false],
  ["", false],
])("wantsInstall(%j) is %s", (query, wanted) => {
  expect(wantsInstall(query)).toBe(wanted);
});

describe("InstallHint", () => {
  function html(mode: InstallMode, compact: boolean, onInstall = () => {}) {
    const div = document.createElement("div");
    const root = createRoot(div);
    act(() => root.render(createElement(InstallHint, { mode, compact, onInstall })));
    return div;
  }
  test.each<[InstallMode, boolean, string]>([
    ["none", false, ""],
    ["installed", true, ""],
    ["installed", false, '<p class="mut">Rizori is installed on this device.</p>'],
    ["prompt", true, '<button type="button" class="install">Install the app</button>'],
    ["ios", false, `<p class="mut install-help" role="note">${installHelpTexts.ios}</p>`],
    ["manual", true, `<p class="mut install-help" role="note">${installHelpTexts.manual}</p>`],
  ])("%s (compact %s)", (mode, compact, markup) => {
    expect(html(mode, compact).innerHTML).toBe(markup);
  });
  test("the install button calls onInstall", () => {
    const onInstall = vi.fn();
    const div = html("prompt", false, onInstall);
    act(() => div.querySelector("button")!.click());
    expect(onInstall).toHaveBeenCalledTimes(1);
  });
});
