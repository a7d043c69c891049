/*
 * Carries out the commands a page sends by name with JSON arguments, and passes events back to the
 * page. A call first has to pass the grant check; its name is then split into a group and a
 * command, and platform work that finishes later is tried before work that answers at once. Either
 * way the outcome goes through one reply callback. Events take the opposite path: listeners added
 * by a call are matched by event name on emit, and events with no listener yet wait in a bounded
 * queue that the first listen for that name empties.
 */
#include "core/commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/deep_link.h"
#include "core/launch_at_login.h"

namespace rizori {

namespace {

// Decides only which error an unhandled name gets. A group listed here but with no matching
// branch, such as "tray", ends in "Command ... not found"; an unlisted one ends in "plugin ... not
// found". A new group must be added here, or its branches are never reached.
constexpr std::array<std::string_view, 14> k_known_groups = {
    "app",    "autostart", "deep-link", "event", "global-shortcut", "image", "menu", "notification",
    "opener", "path",      "resources", "tray",  "webview",         "window"};

constexpr std::string_view k_channel_prefix = "__CHANNEL__:";

std::string bad_arguments(std::string_view name, std::string_view what) {
    return "invalid arguments for command " + std::string(name) + ": " + std::string(what);
}

// Null covers both a missing key and a value of another type, so callers report the two alike. The
// pointer refers into `args` and must not outlive it.
const std::string* string_arg(const Json& args, std::string_view key) {
    const Json* value = args.find(key);
    return value ? value->as_string() : nullptr;
}

// JSON numbers arrive as doubles, so an id is accepted only if it is a whole number from 0 to 2^53
// - 1, the range in which a double holds every integer exactly. 7.0 gives 7; 7.5 and -1 give
// nothing. NaN passes both range tests but fails the floor test, since it is unequal to itself.
std::optional<uint64_t> id_arg(const Json& args, std::string_view key) {
    const Json* value = args.find(key);
    const double* number = value ? value->as_number() : nullptr;
    if (!number || *number < 0 || *number > 9007199254740991.0 || std::floor(*number) != *number) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(*number);
}

// Reads the id from a channel's text form: "__CHANNEL__:42" goes 0, 4, 42. Signs, spaces and
// trailing text are refused.
std::optional<uint64_t> parse_channel(const std::string& text) {
    if (!text.starts_with(k_channel_prefix)) return std::nullopt;
    const std::string digits = text.substr(k_channel_prefix.size());
    // Fifteen digits stay below 2^53, so the sum cannot overflow and the id survives being held in
    // a double.
    if (digits.empty() || digits.size() > 15) return std::nullopt;
    uint64_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    return id;
}

// One item that is not a string rejects the whole list, so a call never acts on part of its input.
// An empty array is valid and gives an empty list, which differs from nothing.
std::optional<std::vector<std::string>> shortcut_list(const Json& args) {
    const Json* value = args.find("shortcuts");
    const Json::Array* list = value ? value->as_array() : nullptr;
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& item : *list) {
        const std::string* s = item.as_string();
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

}  // namespace

CommandHost::CommandHost(const CommandGrant& grant, CommandFacilities facilities)
    : m_grant(grant), m_facilities(std::move(facilities)) {}

CommandHost::~CommandHost() = default;

// For callers that need the outcome at once. It works only if the reply comes before the other
// overload returns; otherwise the caller gets a "has not finished" failure while the command
// itself carries on.
CommandOutcome CommandHost::invoke(std::string_view name, const Json& args,
                                   const CallOrigin& origin) {
    // Shared with the callback because a late reply may come after this function has returned; a
    // local captured by reference would be gone by then.
    auto answer = std::make_shared<std::optional<CommandOutcome>>();
    invoke(name, args, origin, [answer](CommandOutcome outcome) { *answer = std::move(outcome); });
    if (!*answer)
        return CommandOutcome::failure("command " + std::string(name) + " has not finished");
    return std::move(**answer);
}

void CommandHost::invoke(std::string_view name, const Json& args, const CallOrigin& origin,
                         Reply reply) {
    // Comes before the name is taken apart, so a name without a grant gets the refusal text
    // whether or not its group exists.
    if (std::optional<std::string> refused = check_command(m_grant, name, origin)) {
        return reply(CommandOutcome::failure(std::move(*refused)));
    }
    std::string_view group;
    std::string_view command;
    constexpr std::string_view k_prefix = "plugin:";
    // For "plugin:event|listen" the bar is at 12 and the prefix is 7 long, so the group is the 5
    // characters "event" and the command is "listen".
    const size_t bar = name.find('|');
    if (name.starts_with(k_prefix) && bar != std::string_view::npos) {
        group = name.substr(k_prefix.size(), bar - k_prefix.size());
        command = name.substr(bar + 1);
    } else {
        // Without the prefix or the bar, `command` stays empty and matches no branch. If there is
        // no bar, `bar` is npos and the whole name becomes the group.
        group = name.substr(0, bar);
    }
    bool known = false;
    for (std::string_view g : k_known_groups) known = known || g == group;
    if (!known)
        return reply(CommandOutcome::failure("plugin " + std::string(group) + " not found"));
    // True means the reply has been used or handed on, so it must not be called again here. False
    // leaves it untouched for the next line.
    if (run_waiting(group, command, name, args, reply)) return;
    reply(run(group, command, name, args, origin));
}

namespace {

// Adapts a reply to the platform's completion form: a set error becomes a failure with its text,
// an empty one a success without a value.
Completion done_or_failed(CommandHost::Reply reply) {
    return [reply = std::move(reply)](PlatformError error) {
        reply(error ? CommandOutcome::failure(std::move(*error)) : CommandOutcome::success());
    };
}

}  // namespace

// Handles commands whose result comes through a platform callback. Each branch that returns true
// must either call `reply` or move it into one completion, including when the facility is null, or
// the page would wait without an answer.
bool CommandHost::run_waiting(std::string_view group, std::string_view command,
                              std::string_view name, const Json& args, Reply& reply) {
    const std::string unavailable =
        "command " + std::string(name) + " is not available on this system";
    if (group == "opener" && command == "open_url") {
        open_url(args, name, std::move(reply));
        return true;
    }
    if (group == "autostart" &&
        (command == "is_enabled" || command == "enable" || command == "disable")) {
        LaunchAtLoginStore* store = m_facilities.launch_at_login;
        if (!store) {
            reply(CommandOutcome::failure(unavailable));
        } else if (command == "is_enabled") {
            // Any stored entry counts as enabled; its contents are not compared with the current
            // program path.
            store->read([reply = std::move(reply)](std::optional<std::string> entry) {
                reply(CommandOutcome::success(Json(entry.has_value())));
            });
        } else if (command == "enable") {
            store->write(launch_at_login_entry(m_facilities.program_path, {}),
                         done_or_failed(std::move(reply)));
        } else {
            store->remove(done_or_failed(std::move(reply)));
        }
        return true;
    }
    if (group == "notification" && command == "notify") {
        Notifier* notifier = m_facilities.notifier;
        const Json* options = args.find("options");
        const std::string* title = options ? string_arg(*options, "title") : nullptr;
        if (!notifier) {
            reply(CommandOutcome::failure(unavailable));
        } else if (!title) {
            reply(CommandOutcome::failure(bad_arguments(name, "missing `options.title`")));
        } else {
            // The body is optional: missing or not a string, it is sent as empty text. Only the
            // title is required.
            const std::string* body = string_arg(*options, "body");
            notifier->notify(*title, body ? *body : std::string(),
                             done_or_failed(std::move(reply)));
        }
        return true;
    }
    return false;
}

// Handles commands that can answer before returning. A name that matches no branch falls through
// to "not found" at the end.
CommandOutcome CommandHost::run(std::string_view group, std::string_view command,
                                std::string_view name, const Json& args, const CallOrigin& origin) {
    const std::string not_found = "Command " + std::string(name) + " not found";
    const std::string unavailable =
        "command " + std::string(name) + " is not available on this system";
    if (group == "event" && command == "listen") return listen(args, origin);
    if (group == "event" && command == "unlisten") return unlisten(args);
    if (group == "window" && command == "show") return window_request(args, false);
    if (group == "window" && command == "set_focus") return window_request(args, true);
    if (group == "global-shortcut" && command == "register")
        return register_shortcuts(args, origin);
    if (group == "global-shortcut" && command == "unregister") return unregister_shortcuts(args);
    if (group == "deep-link" && command == "get_current") {
        // A null app or a null link service is treated as having no links, not as an error.
        DeepLinkService* links = m_facilities.app ? m_facilities.app->deep_links() : nullptr;
        const std::vector<std::string> current =
            links ? links->current() : std::vector<std::string>{};
        // With no links the page gets a success without a value instead of an empty array.
        if (current.empty()) return CommandOutcome::success();
        Json::Array items(current.begin(), current.end());
        return CommandOutcome::success(Json(std::move(items)));
    }
    if (group == "notification" &&
        (command == "is_permission_granted" || command == "request_permission")) {
        Notifier* notifier = m_facilities.notifier;
        if (!notifier) return CommandOutcome::failure(unavailable);
        // Both commands read the same state but answer in different types: a boolean here, the
        // string "granted" or "denied" below. Neither prompts the user.
        if (command == "is_permission_granted")
            return CommandOutcome::success(Json(notifier->permission_granted()));
        if (command == "request_permission") {
            return CommandOutcome::success(
                Json(notifier->permission_granted() ? "granted" : "denied"));
        }
    }
    return CommandOutcome::failure(not_found);
}

// Order matters: arguments, then scope, then the opener. A refused address therefore gets the
// refusal text even where there is no opener, and nothing reaches the platform before the check.
void CommandHost::open_url(const Json& args, std::string_view name, Reply reply) {
    const std::string* url = string_arg(args, "url");
    if (!url) return reply(CommandOutcome::failure(bad_arguments(name, "missing `url`")));
    std::optional<std::string> program;
    if (const std::string* with = string_arg(args, "with")) program = *with;
    const auto scope = m_grant.command_scopes.find(k_open_url_command);
    // A command without its own scope gets an empty one, leaving the global scope as the only
    // source of entries.
    const UrlScope command_scope =
        scope == m_grant.command_scopes.end() ? UrlScope{} : scope->second;
    if (std::optional<std::string> refused =
            check_open_url(command_scope, m_grant.opener_global_scope, *url, program)) {
        return reply(CommandOutcome::failure(std::move(*refused)));
    }
    if (!m_facilities.opener) return reply(CommandOutcome::failure("no system opener"));
    m_facilities.opener->open(*url, program, done_or_failed(std::move(reply)));
}

// Adds a listener and returns its id, which the page needs for unlisten. The window label comes
// from the call's origin, not from the arguments, so events go to the window that asked.
CommandOutcome CommandHost::listen(const Json& args, const CallOrigin& origin) {
    const std::string* event = string_arg(args, "event");
    const std::optional<uint64_t> handler = id_arg(args, "handler");
    if (!event || !handler)
        return CommandOutcome::failure(
            bad_arguments("plugin:event|listen", "needs `event` and `handler`"));
    const uint64_t id = m_next_listener++;
    m_listeners.push_back({id, *event, origin.window_label, *handler});
    // Only the first listen for a name replays held events. If "a" was emitted twice beforehand,
    // the first listener of "a" gets both, before its id is returned; a second listener gets only
    // later ones.
    if (std::find(m_heard.begin(), m_heard.end(), *event) == m_heard.end()) {
        m_heard.push_back(*event);
        // The page registered its callback before it asked to listen, so these reach it.
        std::vector<std::pair<std::string, std::string>> held;
        std::erase_if(m_held, [&](std::pair<std::string, std::string>& h) {
            if (h.first != *event) return false;
            held.push_back(std::move(h));
            return true;
        });
        // A copy, so delivery does not depend on an element of `m_listeners` staying in place
        // while the page is called.
        const Listener listener = m_listeners.back();
        for (const auto& [name, payload] : held) (void)deliver(listener, payload);
    }
    return CommandOutcome::success(Json(id));
}

CommandOutcome CommandHost::unlisten(const Json& args) {
    const std::string* event = string_arg(args, "event");
    const std::optional<uint64_t> id = id_arg(args, "eventId");
    if (!event || !id)
        return CommandOutcome::failure(
            bad_arguments("plugin:event|unlisten", "needs `event` and `eventId`"));
    // Id and event name must both match. An unknown pair removes nothing and still succeeds, so
    // repeating the call is harmless.
    std::erase_if(m_listeners, [&](const Listener& l) { return l.id == *id && l.event == *event; });
    return CommandOutcome::success();
}

// `payload_json` is inserted as it stands and must already be valid JSON, while the event name is
// quoted by `Json`. Event "x" with id 3 and payload true gives
// {"event":"x","id":3,"payload":true}. Without a page this does nothing and reports no error.
PlatformError CommandHost::deliver(const Listener& listener,
                                   const std::string& payload_json) const {
    if (!m_facilities.page) return std::nullopt;
    const std::string message = "{\"event\":" + Json(listener.event).dump() +
                                ",\"id\":" + std::to_string(listener.id) +
                                ",\"payload\":" + payload_json + "}";
    return m_facilities.page->call_page(listener.window_label, listener.handler, message);
}

// A name that has been listened to is sent straight away, even if its listeners have since gone,
// in which case the event is dropped. Other names are held.
PlatformError CommandHost::emit(std::string_view event, const std::string& payload_json) {
    if (std::find(m_heard.begin(), m_heard.end(), event) == m_heard.end()) {
        // When the queue is full the oldest event makes room, whatever its name, so the newest are
        // kept.
        if (m_held.size() >= k_max_held_events) m_held.erase(m_held.begin());
        m_held.emplace_back(std::string(event), payload_json);
        return std::nullopt;
    }
    PlatformError first_error;
    const std::vector<Listener> listeners = m_listeners;  // a callback may unlisten
    for (const Listener& l : listeners) {
        if (l.event != event) continue;
        PlatformError error = deliver(l, payload_json);
        // An error does not stop the loop: the remaining listeners still get the event, and the
        // caller sees the first error only.
        if (error && !first_error) first_error = std::move(error);
    }
    return first_error;
}

// Puts `emit` back to holding events, name by name, until the new page listens for each.
void CommandHost::page_replaced() {
    // What was held for the page before stays held: it never listened, the new one may.
    m_heard.clear();
}

// One body for show and set_focus, which differ only in the window call and the name used in
// errors. A missing app and an unknown label both give "window not found".
CommandOutcome CommandHost::window_request(const Json& args, bool focus) {
    const std::string* label = string_arg(args, "label");
    const char* name = focus ? "plugin:window|set_focus" : "plugin:window|show";
    if (!label) return CommandOutcome::failure(bad_arguments(name, "missing `label`"));
    Window* window = m_facilities.app ? m_facilities.app->find_window(*label) : nullptr;
    if (!window) return CommandOutcome::failure("window not found");
    const PlatformError error = focus ? window->set_focus() : window->show();
    return error ? CommandOutcome::failure(*error) : CommandOutcome::success();
}

CommandOutcome CommandHost::register_shortcuts(const Json& args, const CallOrigin& origin) {
    constexpr std::string_view name = "plugin:global-shortcut|register";
    const std::optional<std::vector<std::string>> shortcuts = shortcut_list(args);
    const std::string* handler = string_arg(args, "handler");
    // The handler is a channel in text form, unlike in listen, where it is a plain number.
    const std::optional<uint64_t> channel = handler ? parse_channel(*handler) : std::nullopt;
    if (!shortcuts || !channel)
        return CommandOutcome::failure(
            bad_arguments(name, "needs `shortcuts` and a channel `handler`"));
    if (!m_facilities.shortcuts)
        return CommandOutcome::failure("command " + std::string(name) +
                                       " is not available on this system");
    // One channel per call: its messages are numbered from 0 in the order they are sent.
    auto next_index = std::make_shared<uint64_t>(0);
    PageChannel* page = m_facilities.page;
    // Copied because the callback runs long after `origin` has gone. `page` is kept as a plain
    // pointer, so the page channel must outlive the registrations.
    const std::string window = origin.window_label;
    for (const std::string& accelerator : *shortcuts) {
        const uint64_t channel_id = *channel;
        PlatformError error = m_facilities.shortcuts->register_shortcut(
            accelerator,
            [page, window, channel_id, next_index, accelerator](uint32_t id, ShortcutState state) {
                if (!page) return;
                Json::Object message{
                    {"shortcut", Json(accelerator)},
                    {"id", Json(static_cast<uint64_t>(id))},
                    {"state", Json(state == ShortcutState::pressed ? "Pressed" : "Released")}};
                // The counter is shared by all accelerators of the call. With two registered,
                // pressing and releasing the first sends 0 and 1, and pressing the second sends 2.
                Json::Object envelope{{"index", Json((*next_index)++)},
                                      {"message", Json(std::move(message))}};
                (void)page->call_page(window, channel_id, Json(std::move(envelope)).dump());
            });
        // The first refusal ends the call with its error; the accelerators after it are not tried.
        if (error) return CommandOutcome::failure(std::move(*error));
    }
    return CommandOutcome::success();
}

// Shortcuts are named by accelerator text, the same text given to register, not by the numeric id
// sent in messages. It stops at the first error.
CommandOutcome CommandHost::unregister_shortcuts(const Json& args) {
    const std::optional<std::vector<std::string>> shortcuts = shortcut_list(args);
    if (!shortcuts)
        return CommandOutcome::failure(
            bad_arguments("plugin:global-shortcut|unregister", "missing `shortcuts`"));
    if (!m_facilities.shortcuts)
        return CommandOutcome::failure(
            "command plugin:global-shortcut|unregister is not available on this system");
    for (const std::string& accelerator : *shortcuts) {
        if (PlatformError error = m_facilities.shortcuts->unregister_shortcut(accelerator)) {
            return CommandOutcome::failure(std::move(*error));
        }
    }
    return CommandOutcome::success();
}

}  // namespace rizori
