#include "linux/page_bridge.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "core/text.h"

namespace rizori::linux_shell {

namespace {

// The two scripts are kept in one piece each so the whole host side of the page can be read at
// once. "@SECRET@" is replaced by the process's secret, "@HANDLER@" by the handler's name,
// "@OFFER@" and "@ASK@" by the names of the hand-over events and "@INTERCEPT@" by whether the
// link interceptor is on.
//
// The hand-over: the world script offers a port in a cancelable event that the page script takes
// by cancelling it; the page script asks for the offer when it runs second. Either may run
// first, and both run before any script of the page, so the port goes to ours and only once.

constexpr std::string_view k_world_script = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  const secret = "@SECRET@";
  const post = handler.postMessage.bind(handler);
  const failure = (error) => JSON.stringify({ ok: false, error: String(error) });

  function serve(port) {
    port.onmessage = (event) => {
      const { id, text } = event.data || {};
      let message;
      try {
        message = JSON.parse(text);
        message.secret = secret;
        message = JSON.stringify(message);
      } catch (error) {
        port.postMessage({ id, reply: failure(error) });
        return;
      }
      post(message).then(
        (reply) => port.postMessage({ id, reply }),
        (error) => port.postMessage({ id, reply: failure(error) }),
      );
    };
  }

  let handed = false;
  function offer() {
    if (handed) return;
    const channel = new MessageChannel();
    const offered = new MessageEvent("@OFFER@", { ports: [channel.port2], cancelable: true });
    if (window.dispatchEvent(offered)) {
      channel.port1.close();  // nobody took it yet: the page script asks when it runs
      return;
    }
    handed = true;
    window.removeEventListener("@ASK@", offer, true);
    serve(channel.port1);
  }
  window.addEventListener("@ASK@", offer, true);
  offer();
})();
)JS";

constexpr std::string_view k_page_script = R"JS((() => {
  "use strict";
  if (window.top !== window || window.nativeIpc) return;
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
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: "main" }) }),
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
  if (!@INTERCEPT@) return;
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
)JS";

constexpr std::string_view k_offer_event = "rizori-bridge-offer";
constexpr std::string_view k_ask_event = "rizori-bridge-ask";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

bool is_local_page(std::string_view uri) {
    const std::string prefix = std::string(k_app_origin);
    if (uri.size() < prefix.size()) return false;
    // Scheme and host compare without case, as the URL parser folds them.
    if (ascii_lower(uri.substr(0, prefix.size())) != prefix) return false;
    const std::string_view rest = uri.substr(prefix.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string make_bridge_secret() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no randomness for the page bridge");
        got += static_cast<size_t>(n);
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(k_hex[b >> 4]);
        out.push_back(k_hex[b & 15]);
    }
    return out;
}

bool secret_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || expected.size() != given.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return diff == 0;
}

std::string bridge_world_script(std::string_view secret) {
    std::string script(k_world_script);
    replace_all(script, "@HANDLER@", k_message_handler);
    replace_all(script, "@OFFER@", k_offer_event);
    replace_all(script, "@ASK@", k_ask_event);
    replace_all(script, "@SECRET@", secret);
    return script;
}

std::string bridge_page_script(bool intercept_links) {
    std::string script(k_page_script);
    replace_all(script, "@OFFER@", k_offer_event);
    replace_all(script, "@ASK@", k_ask_event);
    replace_all(script, "@INTERCEPT@", intercept_links ? "true" : "false");
    return script;
}

std::optional<BridgeCall> parse_bridge_call(std::string_view text) {
    std::optional<Json> message = Json::parse(text);
    if (!message || !message->as_object()) return std::nullopt;
    const Json* command = message->find("command");
    if (!command || !command->as_string()) return std::nullopt;
    BridgeCall call;
    call.command = *command->as_string();
    if (const Json* secret = message->find("secret"); secret && secret->as_string())
        call.secret = *secret->as_string();
    if (const Json* args = message->find("args")) call.args = *args;
    if (call.args.is_null()) call.args = Json(Json::Object{});
    return call;
}

std::string bridge_reply(bool ok, const Json& value_or_error) {
    Json::Object reply{{"ok", Json(ok)}};
    reply[ok ? "value" : "error"] = value_or_error;
    return Json(std::move(reply)).dump();
}

void DocumentListeners::note(std::string_view command, const Json& args,
                             const CommandOutcome& outcome) {
    if (!outcome.ok) return;
    const Json* event = args.find("event");
    if (!event || !event->as_string()) return;
    if (command == "plugin:event|listen") {
        m_listeners.emplace_back(*event->as_string(), outcome.value);
    } else if (command == "plugin:event|unlisten") {
        const Json* id = args.find("eventId");
        if (!id) return;
        std::erase_if(m_listeners, [&](const std::pair<std::string, Json>& l) {
            return l.first == *event->as_string() && l.second == *id;
        });
    }
}

void DocumentListeners::drop(CommandHost& host, const CallOrigin& origin) {
    const std::vector<std::pair<std::string, Json>> listeners = std::move(m_listeners);
    m_listeners.clear();
    for (const auto& [event, id] : listeners) {
        (void)host.invoke("plugin:event|unlisten",
                          Json(Json::Object{{"event", Json(event)}, {"eventId", id}}), origin);
    }
}

std::string delivery_script(uint64_t callback_id, std::string_view payload_json) {
    return "window.__rizoriIpcDeliver && window.__rizoriIpcDeliver(" + std::to_string(callback_id) +
           ", " + std::string(payload_json) + ");";
}

}  // namespace rizori::linux_shell
