#include "linux/page_bridge.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "core/text.h"
#include "linux/bridge_scripts.h"

namespace rizori::linux_shell {

namespace {

// The scripts (bridge-world.js, bridge-page.js) hold "@NAME@" texts filled in here: the
// process's secret, the handler's name, the names of the hand-over events, the message limit
// and its refusal, and whether the link interceptor is on.
//
// The hand-over: the world script offers a port in a cancelable event that the page script takes
// by cancelling it; the page script asks for the offer when it runs second. Either may run
// first, and both run before any script of the page, so the port goes to ours and only once.

constexpr std::string_view k_offer_event = "rizori-bridge-offer";
constexpr std::string_view k_ask_event = "rizori-bridge-ask";

// The search resumes behind the inserted text, so a replacement that contains the token is not
// expanded again. The token must not be empty, as an empty one would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void fill_limit(std::string& script) {
    replace_all(script, "@MAX_MESSAGE@", std::to_string(k_max_bridge_message_bytes));
    replace_all(script, "@TOO_LARGE@", k_bridge_message_too_large);
}

}  // namespace

bool is_local_page(std::string_view uri) {
    const std::string prefix = std::string(k_app_origin);
    if (uri.size() < prefix.size()) return false;
    // Scheme and host compare without case, as the URL parser folds them.
    if (ascii_lower(uri.substr(0, prefix.size())) != prefix) return false;
    const std::string_view rest = uri.substr(prefix.size());
    // The host must end here. Only the end of the text or the start of a path, query or fragment
    // shows that the prefix was the complete authority.
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string make_bridge_secret() {
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
    // continues behind what it already has. Any other failure throws, and a partly filled buffer
    // is never turned into a secret.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no randomness for the page bridge");
        got += static_cast<size_t>(n);
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first, then the low half: byte 0x3f becomes "3f", and 32 bytes give 64 digits.
        out.push_back(k_hex[b >> 4]);
        out.push_back(k_hex[b & 15]);
    }
    return out;
}

bool secret_matches(std::string_view expected, std::string_view given) {
    // An empty expected secret matches nothing, not even an empty given one. Unequal lengths
    // return at once, so only the content comparison takes the same time for every input.
    if (expected.empty() || expected.size() != given.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Collects the differing bits of all positions instead of stopping at the first, so the
        // running time does not tell how many leading characters were right.
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return diff == 0;
}

std::string bridge_world_script(std::string_view secret) {
    std::string script(k_bridge_world_source);
    fill_limit(script);
    replace_all(script, "@HANDLER@", k_message_handler);
    replace_all(script, "@OFFER@", k_offer_event);
    replace_all(script, "@ASK@", k_ask_event);
    replace_all(script, "@SECRET@", secret);
    return script;
}

std::string bridge_page_script(const PageOptions& options) {
    std::string script(k_bridge_page_source);
    fill_limit(script);
    replace_all(script, "@OFFER@", k_offer_event);
    replace_all(script, "@ASK@", k_ask_event);
    replace_all(script, "@INTERCEPT@", options.intercept_links ? "true" : "false");
    // The notices as JSON inside the script's string literal (JSON's string escapes are the
    // script's own); last, so no text in them is taken for a placeholder.
    Json::Array notices(options.notices.begin(), options.notices.end());
    const std::string list = Json(Json(std::move(notices)).dump()).dump();
    replace_all(script, "@NOTICES@", std::string_view(list).substr(1, list.size() - 2));
    return script;
}

BridgeRead parse_bridge_call(std::string_view text) {
    // Measured before it is read: parsing a huge message would stall the loop and take memory
    // many times its size.
    if (text.size() > k_max_bridge_message_bytes)
        return {std::nullopt, std::string(k_bridge_message_too_large)};
    const BridgeRead invalid{std::nullopt, "invalid message to the command bridge"};
    std::optional<Json> message = Json::parse(text);
    if (!message || !message->as_object()) return invalid;
    const Json* command = message->find("command");
    if (!command || !command->as_string()) return invalid;
    BridgeCall call;
    call.command = *command->as_string();
    if (const Json* secret = message->find("secret"); secret && secret->as_string())
        call.secret = *secret->as_string();
    if (const Json* args = message->find("args")) call.args = *args;
    if (call.args.is_null()) call.args = Json(Json::Object{});
    return {std::move(call), {}};
}

std::string bridge_reply(bool ok, const Json& value_or_error) {
    Json::Object reply{{"ok", Json(ok)}};
    // The key follows the flag because the script's invoke resolves with "value" when "ok" is true
    // and throws "error" otherwise.
    reply[ok ? "value" : "error"] = value_or_error;
    return Json(std::move(reply)).dump();
}

void DocumentListeners::note(std::string_view command, const Json& args,
                             const CommandOutcome& outcome) {
    // A refused call changed nothing at the host, so recording it would later end a subscription
    // that never existed, or forget one that is still alive.
    if (!outcome.ok) return;
    const Json* event = args.find("event");
    if (!event || !event->as_string()) return;
    if (command == "plugin:event|listen") {
        // The outcome of a listen is the subscription id. It is kept as raw JSON so that it can be
        // sent back unchanged as "eventId".
        m_listeners.emplace_back(*event->as_string(), outcome.value);
    } else if (command == "plugin:event|unlisten") {
        const Json* id = args.find("eventId");
        if (!id) return;
        // Both event name and id must match; the same id under another event stays listed.
        std::erase_if(m_listeners, [&](const std::pair<std::string, Json>& l) {
            return l.first == *event->as_string() && l.second == *id;
        });
    }
}

void DocumentListeners::drop(CommandHost& host, const CallOrigin& origin) {
    // The list is moved into a local and the member cleared before any call goes out, since a
    // moved-from vector has no promised content. The loop therefore walks a list that no change to
    // m_listeners can disturb, and each subscription is ended once even if this function is
    // entered again.
    const std::vector<std::pair<std::string, Json>> listeners = std::move(m_listeners);
    m_listeners.clear();
    for (const auto& [event, id] : listeners) {
        (void)host.invoke("plugin:event|unlisten",
                          Json(Json::Object{{"event", Json(event)}, {"eventId", id}}), origin);
    }
}

// The payload is pasted as source text, so it must be complete, valid JSON. Id 7 with {"a":1}
// gives a call with the arguments (7, {"a":1}). The leading test makes the script do nothing in a
// document where the bridge did not install its function.
std::string delivery_script(uint64_t callback_id, std::string_view payload_json) {
    return "window.__rizoriIpcDeliver && window.__rizoriIpcDeliver(" + std::to_string(callback_id) +
           ", " + std::string(payload_json) + ");";
}

}  // namespace rizori::linux_shell
