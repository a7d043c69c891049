// Injected at document start into the main world of our top frame, before any script of the
// page: `window.nativeIpc` over the port the bridge's world script hands it, the notification
// replacement and, when switched on, the external-link interceptor. The shell fills in the
// "@NAME@" texts before injecting it.
(() => {
  "use strict";
  if (window.top !== window || window.nativeIpc) return;
  const maxMessage = Number("@MAX_MESSAGE@");
  const serializeKey = "__ipcSerialize__";
  const callbacks = new Map();
  // Ids start at random per page: listeners a previous page of this window registered with the
  // host must not reach callbacks of this one.
  let nextCallback = (crypto.getRandomValues(new Uint32Array(1))[0] & 0x3fffffff) + 1;

  // The port to the bridge's world, taken before any script of the page runs.
  let port = null;
  const waiting = new Map();
  let nextCall = 1;
  const answer = (event) => {
    const { id, reply } = event.data || {};
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    let parsed;
    try {
      parsed = JSON.parse(reply);
    } catch (error) {
      call.reject(String(error));
      return;
    }
    if (parsed.ok) call.resolve(parsed.value);
    else call.reject(parsed.error);
  };
  const take = (event) => {
    if (port || !event.ports || !event.ports[0]) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    port = event.ports[0];
    port.onmessage = answer;
    window.removeEventListener("@OFFER@", take, true);
  };
  window.addEventListener("@OFFER@", take, true);
  window.dispatchEvent(new Event("@ASK@"));

  const replacer = (key, value) =>
    value !== null && typeof value === "object" && typeof value[serializeKey] === "function"
      ? value[serializeKey]()
      : value;

  function invoke(command, args = {}, options = {}) {
    if (!port) return Promise.reject("the command bridge is not ready");
    let text;
    try {
      text = JSON.stringify({ command, args: args === undefined ? {} : args, options }, replacer);
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (text.length > maxMessage) return Promise.reject("@TOO_LARGE@");
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      waiting.set(id, { resolve, reject });
      port.postMessage({ id, text });
    });
  }

  function registerCallback(callback, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { callback, once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  const deliver = (id, payload) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(payload);
  };

  Object.defineProperty(window, "__rizoriIpcDeliver", { value: deliver });
  Object.defineProperty(window, "nativeIpc", {
    value: Object.freeze({
      invoke,
      registerCallback,
      unregisterCallback,
      metadata: Object.freeze({
        currentWindow: Object.freeze({ label: "main" }),
        notices: Object.freeze(JSON.parse("@NOTICES@")),
      }),
    }),
    enumerable: true,
  });

  // Notifications go to the desktop's notification service.
  let permission = "default";
  const readPermission = (answer) =>
    answer === "prompt" || answer === "prompt-with-rationale" ? "default" : String(answer);
  function HostNotification(title, options = {}) {
    if (!new.target) throw new TypeError("Notification needs new");
    const record = Object.assign({}, options, { title: String(title) });
    invoke("plugin:notification|notify", { options: record }).catch(() => {});
  }
  Object.defineProperty(HostNotification, "permission", { get: () => permission, enumerable: true });
  HostNotification.requestPermission = (callback) =>
    invoke("plugin:notification|request_permission", {}).then((answer) => {
      permission = readPermission(answer);
      if (typeof callback === "function") callback(permission);
      return permission;
    });
  Object.defineProperty(window, "Notification", { value: HostNotification, configurable: true, writable: false });

  // External links open in the system's browser.
  if ("@INTERCEPT@" !== "true") return;
  const external = new Set(["http:", "https:", "mailto:", "tel:"]);
  document.addEventListener(
    "click",
    (event) => {
      if (event.button !== 0 || event.metaKey || event.altKey) return;
      const link = event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
      if (!link) return;
      const base = document.querySelector("base[target]");
      const target = link.getAttribute("target") || (base ? base.getAttribute("target") : "");
      if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
      let url;
      try {
        url = new URL(link.href, document.baseURI);
      } catch {
        return;
      }
      if (!external.has(url.protocol)) return;
      event.preventDefault();
      invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
    },
    true,
  );
})();
