// @vitest-environment jsdom
import { expect, test } from "vitest";
import { HostNotices } from "./host-notices";
import { hostNotices, type NativeIpc } from "./platform-bridge";
import { domRender } from "../../testing/dom-render";

const dom = domRender();
const ipcWith = (notices: unknown) => ({ metadata: { currentWindow: { label: "main" }, notices } }) as NativeIpc;

test("the host's notices are its non-empty texts; none without a host or a list", () => {
  const line = "Can't write /home/me/.local/share/app.rizori.desktop: no space left on device";
  expect(hostNotices(ipcWith([line, "", 7, null, "second"]))).toEqual([line, "second"]);
  expect(hostNotices(ipcWith(undefined))).toEqual([]);
  expect(hostNotices(ipcWith("not a list"))).toEqual([]);
  expect(hostNotices(undefined)).toEqual([]);
});

test("each notice is one line of an alert above the frame; no notice renders nothing", () => {
  const line = "Can't write /c/app.rizori.desktop: read-only file system";
  const host = dom.mount(<HostNotices lines={[line]} />);
  const alert = host.querySelector(".host-notices[role=alert]")!;
  expect([...alert.querySelectorAll("p")].map((p) => p.textContent)).toEqual([line]);
  dom.unmount();
  expect(dom.mount(<HostNotices lines={[]} />).innerHTML).toBe("");
});
