/*
 * Starts the application and answers the events that reach it while it runs. run_app registers the
 * services and the tray step, builds the context on a thread with a larger stack, then gives that
 * context to the framework's event loop. Messages from a second start are decoded and passed to
 * the same handler the framework gets for second instances. That handler and the tray's "show"
 * item both end in bringing up the main window.
 */
#include "core/shell.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "core/deep_link.h"
#include "core/hand_over.h"

namespace rizori {

namespace {

void show_and_focus_main(ShellApp& app) {
    Window* window = app.find_window(k_main_window);
    if (!window) return;
    (void)window->show();  // failures are ignored; focus is still asked for
    (void)window->set_focus();
}

// Lives on run_on_thread's stack and only borrows the task and name, which works because that
// function joins the thread before it returns.
struct ThreadTask {
    const std::function<void()>* task;
    const char* name;
};

void* thread_entry(void* raw) {
    auto* t = static_cast<ThreadTask*>(raw);
    pthread_setname_np(pthread_self(), t->name);
    (*t->task)();
    return nullptr;
}

}  // namespace

// A passing link becomes the current link before the event goes out, so a page that asks for it on
// receiving the event finds the new one. The window comes up even when no link passes: two
// arguments after the program path fail the link test, yet the window is still shown.
void on_second_instance(ShellApp& app, const std::vector<std::string>& args, const std::string&) {
    if (DeepLinkService* links = app.deep_links()) {
        if (std::optional<std::vector<std::string>> accepted = links->accept_arguments(args)) {
            (void)app.emit(k_deep_link_event, deep_link_payload(*accepted));
        }
    }
    show_and_focus_main(app);
}

void on_tray_menu_event(ShellApp& app, std::string_view item_id) {
    if (item_id == k_tray_show) {
        show_and_focus_main(app);
    } else if (item_id == k_tray_quit) {
        app.request_exit(k_exit_ok);
    }
}

void on_hand_over_message(ShellApp& app, uint32_t tag, std::string_view data) {
    std::optional<HandOver> hand_over = decode_hand_over(tag, data);
    if (!hand_over) return;
    on_second_instance(app, hand_over->args, hand_over->working_directory);
}

void send_hand_over(SingleInstanceTransport& transport, std::string_view working_directory,
                    const std::vector<std::string>& args) {
    transport.send(k_hand_over_tag, encode_hand_over(working_directory, args));
}

SetupOutcome setup_tray(ShellApp&, Tray& tray, const std::optional<Icon>& default_icon) {
    TrayOptions options;
    options.menu = {{std::string(k_tray_show), "Show Rizori", true},
                    {std::string(k_tray_quit), "Quit", true}};
    // Leaves before tray.create, so without an icon no tray exists and the outcome carries the
    // fatal text instead of an error.
    if (!default_icon) return SetupOutcome{std::nullopt, "window icon"};
    options.icon = *default_icon;
    // Captures nothing, since the callback outlives this call; the app arrives as an argument with
    // each event.
    options.on_menu_event = [](ShellApp& app, std::string_view id) { on_tray_menu_event(app, id); };
    return SetupOutcome{tray.create(options), std::nullopt};
}

std::optional<std::string> setup_failure_text(const SetupOutcome& outcome) {
    // The fatal text comes first and without a prefix: a missing icon yields just "window icon".
    if (outcome.fatal) return *outcome.fatal;
    if (outcome.error)
        return "Failed to setup app: error encountered during setup hook: " + *outcome.error;
    return std::nullopt;
}

std::string window_failure_text(std::string_view error) {
    return "Failed to setup app: " + std::string(error);
}

PlatformError run_on_thread(size_t stack_bytes, const char* name,
                            const std::function<void()>& task) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::string(std::strerror(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    ThreadTask t{&task, name};
    pthread_t thread{};
    // pthread functions return their error code rather than setting errno, so rc carries the first
    // failure and a refused stack size skips the creation.
    if (rc == 0) rc = pthread_create(&thread, &attr, &thread_entry, &t);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
    pthread_join(thread, nullptr);
    return std::nullopt;
}

int run_app(Framework& framework, std::ostream& err, const AssetTable& assets, IconLoader* icons,
            const ContextBuilder& build_context) {
    framework.register_single_instance(&on_second_instance);
    framework.register_deep_link({"rizori"});
    framework.register_opener(true);
    framework.register_global_shortcut();
    framework.register_notification();
    framework.register_launch_at_login({});
    framework.install_setup(&setup_tray);

    std::optional<AppContext> context;
    bool failed = false;
    const PlatformError thread_error =
        run_on_thread(k_context_stack_bytes, k_context_thread_name, [&] {
            // An exception leaving the thread's entry function would end the process, so both
            // handlers turn it into a flag and a message.
            try {
                context = build_context(assets, icons);
            } catch (const std::exception& e) {
                err << "application context: " << e.what() << "\n";
                failed = true;
            } catch (...) {
                err << "application context: unknown failure\n";
                failed = true;
            }
        });
    if (thread_error) {
        err << "unable to create thread with 8MiB stack: " << *thread_error << "\n";
        return k_exit_failure;
    }
    // Safe to read here because the join has finished the thread's writes to both variables.
    if (failed || !context) {
        err << "failed to build the application context\n";
        return k_exit_failure;
    }
    const RunResult result = framework.run(std::move(*context));
    if (result.error) {
        err << "error while running Rizori: " << *result.error << "\n";
        return k_exit_failure;
    }
    return result.exit_code;
}

}  // namespace rizori
