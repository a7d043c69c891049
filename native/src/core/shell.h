#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/platform.h"

namespace rizori {

inline constexpr int k_exit_ok = 0;
inline constexpr int k_exit_failure = 101;
inline constexpr size_t k_context_stack_bytes = 8 * 1024 * 1024;
inline constexpr const char* k_context_thread_name =
    "app-context";  // at most 15 bytes for the system
inline constexpr std::string_view k_main_window = "main";
inline constexpr std::string_view k_tray_show = "show";
inline constexpr std::string_view k_tray_quit = "quit";

// The running instance learns of a second start: hand the link on, then bring the window up.
void on_second_instance(ShellApp& app, const std::vector<std::string>& args,
                        const std::string& working_directory);

// A menu event of the application (the tray menu is its only menu).
void on_tray_menu_event(ShellApp& app, std::string_view item_id);

// A received single-instance message; unknown tags are ignored.
void on_hand_over_message(ShellApp& app, uint32_t tag, std::string_view data);

// Second start: send our working directory and arguments to the running instance.
void send_hand_over(SingleInstanceTransport& transport, std::string_view working_directory,
                    const std::vector<std::string>& args);

struct SetupOutcome {
    PlatformError error;               // a step failed: "error encountered during setup hook: ..."
    std::optional<std::string> fatal;  // a stop with its own text ("window icon")
};

// The set-up step: the tray icon with "Show Rizori" and "Quit".
SetupOutcome setup_tray(ShellApp& app, Tray& tray, const std::optional<Icon>& default_icon);

// What a failed set-up writes before the exit with 101; nothing on success.
std::optional<std::string> setup_failure_text(const SetupOutcome& outcome);
std::string window_failure_text(std::string_view error);

using SecondInstanceHandler = std::function<void(ShellApp&, const std::vector<std::string>& args,
                                                 const std::string& working_directory)>;
using SetupStep = std::function<SetupOutcome(ShellApp&, Tray&, const std::optional<Icon>&)>;

struct RunResult {
    int exit_code = k_exit_ok;
    PlatformError error;  // the application could not be built
};

// The application framework as run_app drives it.
class Framework {
  public:
    virtual ~Framework() = default;
    virtual void register_single_instance(SecondInstanceHandler handler) = 0;
    virtual void register_deep_link(std::vector<std::string> schemes) = 0;
    virtual void register_opener(bool open_clicked_links) = 0;
    virtual void register_global_shortcut() = 0;
    virtual void register_notification() = 0;
    virtual void register_launch_at_login(std::vector<std::string> extra_args) = 0;
    virtual void install_setup(SetupStep step) = 0;
    // Builds the application and runs its event loop; answers the loop's exit code.
    virtual RunResult run(AppContext context) = 0;
};

// Runs `task` on a new thread with the given stack and waits for it. Nothing on success,
// else the system's error text for a thread that could not be started.
PlatformError run_on_thread(size_t stack_bytes, const char* name,
                            const std::function<void()>& task);

using ContextBuilder = std::function<AppContext(const AssetTable&, IconLoader*)>;

// Registers the services, installs the tray step, builds the context on its own thread and
// runs the framework. Answers the process's exit code; failures are written to `err`.
int run_app(Framework& framework, std::ostream& err, const AssetTable& assets, IconLoader* icons,
            const ContextBuilder& build_context = build_app_context);

}  // namespace rizori
