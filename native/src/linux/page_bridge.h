#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/json.h"

namespace rizori::linux_shell {

// The origin the embedded front end is served on. Fixed: the stored session belongs to it.
inline constexpr std::string_view k_app_scheme = "rizori-app";
inline constexpr std::string_view k_app_host = "localhost";
inline constexpr std::string_view k_app_origin = "rizori-app://localhost";
inline constexpr std::string_view k_message_handler = "rizoriIpc";
// The script world the message handler lives in. Only our script is injected into it, and only
// into our top frame: page scripts, and every script of a sub-frame, run in the main world and
// never see the handler, whatever they know.
inline constexpr std::string_view k_bridge_world = "rizori-bridge";

// True when `uri` lies on the embedded origin: our scheme, host "localhost", no user and no port.
bool is_local_page(std::string_view uri);

// A fresh secret for this process (hex of 32 random bytes). Throws when the system has no
// randomness to give.
std::string make_bridge_secret();

// Compares in time independent of where the texts differ.
bool secret_matches(std::string_view expected, std::string_view given);

// The script injected at document start into the bridge's world of our top frame: it alone
// reaches the message handler and knows `secret`, and it hands the page script one message
// port to reach it through.
std::string bridge_world_script(std::string_view secret);

// What the page script is told of its host.
struct PageOptions {
    bool intercept_links = true;
    // Lines the page shows above its views (trouble met at start, such as a profile folder that
    // cannot be written): `nativeIpc.metadata.notices`.
    std::vector<std::string> notices;
};

// The script injected at document start into the main world of our top frame: `window.nativeIpc`
// over the port the world script hands it, the notification replacement and, with
// `intercept_links`, the external-link interceptor.
std::string bridge_page_script(const PageOptions& options = {});

// One message posted by a page.
struct BridgeCall {
    std::string secret;
    std::string command;
    Json args;
};

// The largest message a page may post to the bridge, in bytes; no command needs nearly as much.
inline constexpr size_t k_max_bridge_message_bytes = 1u << 20;
inline constexpr std::string_view k_bridge_message_too_large =
    "the message to the command bridge is larger than 1 MiB";

// A posted message read: the call, or why there is none.
struct BridgeRead {
    std::optional<BridgeCall> call;
    std::string error;
};

// A message larger than k_max_bridge_message_bytes is refused unread; one that is not the
// bridge's JSON record is refused as invalid.
BridgeRead parse_bridge_call(std::string_view text);

// The reply text the page's script reads: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string bridge_reply(bool ok, const Json& value_or_error);

// The script that hands `payload_json` to the page function registered under `callback_id`.
std::string delivery_script(uint64_t callback_id, std::string_view payload_json);

// The event subscriptions one document made through the bridge. A page that reloads or
// navigates never unlistens, so its window ends them when the next document loads.
class DocumentListeners {
  public:
    // Notes a call of the page and its outcome: a granted listen keeps its id, an unlisten
    // forgets it.
    void note(std::string_view command, const Json& args, const CommandOutcome& outcome);
    // Ends every kept subscription at `host`, as the page would have, and forgets them.
    void drop(CommandHost& host, const CallOrigin& origin);
    size_t size() const { return m_listeners.size(); }

  private:
    std::vector<std::pair<std::string, Json>> m_listeners;  // event name, subscription id
};

}  // namespace rizori::linux_shell
