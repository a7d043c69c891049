#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_grant.h"
#include "core/json.h"
#include "core/platform.h"

namespace rizori {

struct CommandOutcome {
    bool ok = false;
    Json value;
    std::string error;

    static CommandOutcome success(Json value = {}) { return {true, std::move(value), {}}; }
    static CommandOutcome failure(std::string error) { return {false, {}, std::move(error)}; }
};

// The facilities behind the commands the page calls; any may be null, and a command whose
// facility is missing fails with a plain message.
struct CommandFacilities {
    ShellApp* app = nullptr;
    PageChannel* page = nullptr;
    Opener* opener = nullptr;
    LaunchAtLoginStore* launch_at_login = nullptr;
    Notifier* notifier = nullptr;
    GlobalShortcuts* shortcuts = nullptr;
    std::string program_path;  // what the launch-at-login entry starts
};

// Checks each call against the grant, then runs it. Only the commands the page uses (and
// the current link) have handlers; every other granted name answers "Command X not found".
class CommandHost {
  public:
    CommandHost(const CommandGrant& grant, CommandFacilities facilities);
    ~CommandHost();

    using Reply = std::function<void(CommandOutcome)>;

    // Answers through `reply` exactly once: at once for most commands, later for those that
    // wait on another process (the opener, notifications, launch at login).
    void invoke(std::string_view name, const Json& args, const CallOrigin& origin, Reply reply);
    // The same for a caller that needs the answer now; a command still waiting fails with
    // "command <name> has not finished".
    CommandOutcome invoke(std::string_view name, const Json& args, const CallOrigin& origin);

    // Delivers an event to the page listeners of `event` (registered through event|listen).
    // Until the page's first listener of `event` registers, events are held, in order, and
    // handed to that listener once: a link that reaches a page still loading is not lost.
    PlatformError emit(std::string_view event, const std::string& payload_json);

    // A new document loads: events are held again until it first listens.
    void page_replaced();

    // Events held for a page that does not listen yet; beyond this the oldest go.
    static constexpr size_t k_max_held_events = 256;

  private:
    struct Listener {
        uint64_t id;
        std::string event;
        std::string window_label;
        uint64_t handler;
    };

    CommandOutcome run(std::string_view group, std::string_view command, std::string_view name,
                       const Json& args, const CallOrigin& origin);
    // The commands that answer when the platform is done; false for any other.
    bool run_waiting(std::string_view group, std::string_view command, std::string_view name,
                     const Json& args, Reply& reply);
    void open_url(const Json& args, std::string_view name, Reply reply);
    CommandOutcome listen(const Json& args, const CallOrigin& origin);
    CommandOutcome unlisten(const Json& args);
    CommandOutcome window_request(const Json& args, bool focus);
    CommandOutcome register_shortcuts(const Json& args, const CallOrigin& origin);
    CommandOutcome unregister_shortcuts(const Json& args);

    const CommandGrant& m_grant;
    CommandFacilities m_facilities;
    PlatformError deliver(const Listener& listener, const std::string& payload_json) const;

    std::vector<Listener> m_listeners;
    uint64_t m_next_listener = 1;
    // The events the page has listened to; held payloads of the others, in emit order.
    std::vector<std::string> m_heard;
    std::vector<std::pair<std::string, std::string>> m_held;
};

}  // namespace rizori
