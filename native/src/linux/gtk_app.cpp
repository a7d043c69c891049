#include "linux/gtk_app.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <sys/signalfd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>

#include "core/commands.h"
#include "core/deep_link.h"
#include "core/hand_over.h"
#include "linux/asset_scheme.h"
#include "linux/automation.h"
#include "linux/autostart.h"
#include "linux/hotkey.h"
#include "linux/main_window.h"
#include "linux/profile_folders.h"
#include "linux/services.h"
#include "linux/single_instance.h"
#include "linux/std_streams.h"

namespace rizori::linux_shell {

namespace {

std::string program_path(const std::vector<std::string>& args) {
    // Started through the entry program, which names itself here; that is what starts us.
    if (!args.empty() && g_path_is_absolute(args[0].c_str())) return args[0];
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    return args.empty() ? std::string("rizori") : args[0];
}

std::string working_directory() {
    char buffer[PATH_MAX];
    // An empty string means the folder could not be read, for example because it was deleted or
    // its path exceeds the buffer.
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// SIGTERM, SIGINT and SIGHUP end the program with 0. They are held blocked from the first
// moment; a second start reads them from a descriptor while it waits on the first instance, a
// first instance hands them to its loop, so a signal during start-up is only remembered and
// ends the loop as soon as it runs.
struct ExitSignals {
    bool received = false;
    std::function<void()> on_signal;  // set while the loop of the first instance runs
};

ExitSignals& exit_signals() {
    static ExitSignals signals;
    return signals;
}

gboolean on_exit_signal(gpointer) {
    ExitSignals& signals = exit_signals();
    signals.received = true;
    if (signals.on_signal) signals.on_signal();
    return G_SOURCE_CONTINUE;
}

sigset_t exit_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
    return set;
}

// The entry program blocked them already; the shell started on its own does it here. Threads
// made from now on inherit the mask, so the signals stay with the main thread.
void hold_exit_signals() {
    const sigset_t set = exit_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The first instance: the loop takes the signals over. One that came meanwhile is delivered
// now, to the handler.
void install_exit_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, &on_exit_signal, nullptr);
    const sigset_t set = exit_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Lost the X server: the process ends with 101 like every fatal stop (the toolkit's own
// handler would exit with 1). Xlib may not be used from here on.
int on_x_connection_lost(Display*) {
    static constexpr char k_text[] = "fatal: lost the connection to the X server\n";
    (void)!write(STDERR_FILENO, k_text, sizeof k_text - 1);
    _exit(k_exit_failure);
}

class Shell : public ShellApp, public PageChannel, public WindowOwner {
  public:
    explicit Shell(std::vector<std::string> schemes) {
        // With no schemes there is no service, and deep_links answers null.
        if (!schemes.empty()) m_links = std::make_unique<DeepLinkService>(std::move(schemes));
    }

    Window* find_window(std::string_view label) override {
        return m_main && m_main->label() == label ? m_main.get() : nullptr;
    }

    void request_exit(int code) override {
        // Stored before the quit is queued, because run reads it after the loop returns. If
        // several requests come in before that, the last code wins.
        m_exit_code = code;
        // Queued: the loop ends after the current handler has returned.
        g_idle_add(
            +[](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
    }

    PlatformError emit(std::string_view event, const std::string& payload_json) override {
        // With no host there is nobody to deliver to, and that counts as success: an event emitted
        // during early startup is dropped without an error.
        if (!m_host) return std::nullopt;
        return m_host->emit(event, payload_json);
    }

    DeepLinkService* deep_links() override { return m_links.get(); }

    PlatformError call_page(std::string_view window_label, uint64_t callback_id,
                            const std::string& payload_json) override {
        auto* window = static_cast<MainWindow*>(find_window(window_label));
        if (!window) return "no window " + std::string(window_label);
        return window->call_page(callback_id, payload_json);
    }

    CommandHost* command_host() override { return m_host; }

    void window_destroyed() override {
        if (m_main) m_main->forget_widgets();
        request_exit(k_exit_ok);  // closing `main` ends the program; the tray does not keep it
    }

    // The loop and the host, from when the loop exists until the window goes.
    void attach(GMainLoop* loop, CommandHost& host) {
        m_loop = loop;
        m_host = &host;
    }
    void detach_host() { m_host = nullptr; }

    MainWindow* main_window() const { return m_main.get(); }
    void set_main_window(std::unique_ptr<MainWindow> window) { m_main = std::move(window); }
    int exit_code() const { return m_exit_code; }

  private:
    GMainLoop* m_loop = nullptr;
    int m_exit_code = k_exit_ok;
    CommandHost* m_host = nullptr;
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<DeepLinkService> m_links;
};

// The outcome of the single-instance step: a second start has handed over and ends; a first
// one keeps its instance, and the private folder when it found one.
struct InstanceClaim {
    bool handed_over = false;
    std::optional<std::string> runtime;
    std::unique_ptr<UnixSingleInstance> instance;
};

// A second start hands over to the running instance and ends here, before any window.
InstanceClaim claim_single_instance(const std::string& identifier,
                                    const std::vector<std::string>& args, std::ostream& err,
                                    std::function<void(uint32_t, std::string_view)> on_message) {
    InstanceClaim claim;
    const std::string socket_name = identifier + ".sock";
    // A runtime folder on a read-only or broken file system gives way like one too deep for a
    // socket: every start meets the same trouble there, so all of them decide alike.
    RuntimeFolder folder =
        runtime_directory(socket_name.size(), [&identifier](const std::string& candidate) {
            return lock_file_opens(candidate, identifier);
        });
    claim.runtime = std::move(folder.path);
    if (!claim.runtime) {
        // Two windows would now share one profile: the user should hear of it.
        err << "single instance is off, no private folder for its socket: " << folder.problems
            << "\n";
        return claim;
    }
    claim.instance = std::make_unique<UnixSingleInstance>(*claim.runtime, identifier);
    if (!claim.instance->claim(std::move(on_message))) {
        // An exit signal, also one that came before, ends the wait on the first instance at once.
        const sigset_t signals = exit_signal_set();
        const int stop = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        claim.instance->stop_when_readable(stop);
        send_hand_over(*claim.instance, working_directory(), args);
        if (stop >= 0) close(stop);
        claim.handed_over = true;
        return claim;
    }
    if (!claim.instance->listen_error().empty())
        err << "single instance: later starts cannot reach this one: "
            << claim.instance->listen_error() << "\n";
    return claim;
}

// A link that starts the program becomes the current link; no page listens yet.
void accept_starting_link(Shell& shell, const std::vector<std::string>& args) {
    DeepLinkService* links = shell.deep_links();
    if (!links) return;
    if (std::optional<std::vector<std::string>> accepted = links->accept_arguments(args))
        (void)shell.emit(k_deep_link_event, deep_link_payload(*accepted));
}

bool open_display(const std::string& product_name) {
    gdk_set_allowed_backends("x11");  // the hotkey is an X key grab
    g_set_prgname("rizori");          // the window class the desktop entry names
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // In place of the handler the toolkit set when it opened the display.
    XSetIOErrorHandler(&on_x_connection_lost);
    g_set_application_name(product_name.c_str());
    if (GList* icons = embedded_icon_pixbufs()) {
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
    }
    return true;
}

// Page tiles are painted by Skia on the CPU; compositing stays on the GPU. Our pages are text,
// flat boxes and thin borders: GPU painting only adds its first-use shader builds and its own
// memory to every start. Read by the web processes, so set before any is spawned; a value in the
// environment wins.
void paint_tiles_on_cpu() {
    constexpr const char* k_cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    if (g_getenv(k_cpu_painting)) return;
    g_setenv(k_cpu_painting, "1", TRUE);
    keep_from_opened_programs(k_cpu_painting);
}

// Where this run keeps its profile data and cache, and the folders of its own that stand in for
// ones that cannot be written.
struct ProfilePlaces {
    std::string data_dir;
    std::string cache_dir;
    std::unique_ptr<ScratchFolder> data_copy;
    std::unique_ptr<ScratchFolder> cache;
};

// The private profile and cache under the identifier. A folder that cannot be written adds the
// line the page shows to `notices`, and this run works in a folder of its own instead: the web
// view reads nothing of a profile it cannot write (its stores open for writing), so it gets a
// copy, whose session is the one stored; and its processes die on a cache they cannot write
// (the GPU driver's shader cache among them), so they cache afresh.
ProfilePlaces choose_profile_places(const std::string& identifier,
                                    std::vector<std::string>& notices, std::ostream& err) {
    ProfilePlaces places;
    places.data_dir = std::string(g_get_user_data_dir()) + "/" + identifier;
    places.cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier;
    if (std::optional<std::string> problem = prepare_profile_folder(places.data_dir)) {
        err << *problem << "\n";
        notices.push_back(std::move(*problem));
        places.data_copy = std::make_unique<ScratchFolder>("rizori-profile-XXXXXX");
        if (copy_folder(places.data_dir, places.data_copy->path()))
            places.data_dir = places.data_copy->path();
    }
    if (std::optional<std::string> problem = prepare_profile_folder(places.cache_dir)) {
        err << *problem << "\n";
        notices.push_back(std::move(*problem));
        places.cache = std::make_unique<ScratchFolder>("rizori-cache-XXXXXX");
        if (!places.cache->path().empty()) {
            places.cache_dir = places.cache->path();
            constexpr const char* k_shader_cache = "MESA_SHADER_CACHE_DIR";
            if (!g_getenv(k_shader_cache)) {
                g_setenv(k_shader_cache, places.cache_dir.c_str(), TRUE);
                keep_from_opened_programs(k_shader_cache);
            }
        }
    }
    return places;
}

// The web context of the window: its profile and cache, and the embedded origin.
WebKitWebContext* make_web_context(const ProfilePlaces& places, const AssetTable& assets) {
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", places.data_dir.c_str(),
                                        "base-cache-directory", places.cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_asset_scheme(context, assets);
    // One embedded document, never browsed: no back-forward or large resource caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// The window `main`; a failure is told on `err`.
bool open_main_window(Shell& shell, const std::vector<WindowConfig>& windows,
                      WebKitWebContext* context, const PageOptions& page,
                      const BridgeSecretSink& on_secret, std::ostream& err) {
    if (windows.empty()) {
        err << window_failure_text("no window in the configuration") << "\n";
        return false;
    }
    try {
        shell.set_main_window(
            std::make_unique<MainWindow>(shell, windows.front(), context, page, on_secret, err));
    } catch (const std::exception& e) {
        err << window_failure_text(e.what()) << "\n";
        return false;
    }
    return true;
}

// The application's own set-up with its tray; a failure is told on `err`.
bool run_setup(Shell& shell, const SetupStep& setup, const AppContext& context,
               const std::optional<std::string>& runtime, std::unique_ptr<StatusNotifierTray>& tray,
               std::ostream& err) {
    if (!setup) return true;
    tray = std::make_unique<StatusNotifierTray>(shell, context.config.identifier,
                                                runtime.value_or(std::string()), err);
    const SetupOutcome outcome = setup(shell, *tray, context.default_window_icon);
    if (std::optional<std::string> failure = setup_failure_text(outcome)) {
        err << *failure << "\n";
        return false;
    }
    return true;
}

// A signal that came during start-up ends the program before its loop runs.
int run_loop(Shell& shell, GMainLoop* loop) {
    if (exit_signals().received) return k_exit_ok;
    g_main_loop_run(loop);
    return shell.exit_code();
}

}  // namespace

// What the commands reach outside the page; alive as long as the loop runs.
struct ShellServices {
    ShellServices(const std::string& identifier, const std::string& product_name)
        : notifier(product_name),
          entry_files(std::make_shared<DiskEntryFiles>()),
          autostart(std::shared_ptr<XdgAutostartStore>(
              new XdgAutostartStore(XdgAutostartStore::default_system_folder(),
                                    XdgAutostartStore::default_user_folder(),
                                    identifier + ".desktop", *entry_files),
              [files = entry_files](XdgAutostartStore* store) { delete store; })) {}

    GioOpener opener;
    DBusNotifier notifier;
    // Shared with the autostart worker, which may outlive the run on a hung disk.
    std::shared_ptr<DiskEntryFiles> entry_files;
    BackgroundLaunchAtLogin autostart;
    X11GlobalShortcuts shortcuts;
};

CommandFacilities GtkFramework::facilities(ShellApp& app, PageChannel& page,
                                           ShellServices& services) const {
    CommandFacilities facilities;
    facilities.app = &app;
    facilities.page = &page;
    facilities.opener = m_opener ? &services.opener : nullptr;
    facilities.launch_at_login = m_launch_at_login ? &services.autostart : nullptr;
    facilities.notifier = m_notifications ? &services.notifier : nullptr;
    facilities.shortcuts = m_shortcuts ? &services.shortcuts : nullptr;
    facilities.program_path = program_path(m_args);
    return facilities;
}

RunResult GtkFramework::run(AppContext context) {
    const BuiltInConfig& config = context.config;
    Shell shell(m_schemes);

    const InstanceClaim claim = claim_single_instance(
        config.identifier, m_args, m_err, [this, &shell](uint32_t tag, std::string_view data) {
            const std::optional<HandOver> hand_over = decode_hand_over(tag, data);
            if (hand_over && m_on_second)
                m_on_second(shell, hand_over->args, hand_over->working_directory);
        });
    if (claim.handed_over) return RunResult{k_exit_ok, std::nullopt};
    install_exit_signals();
    accept_starting_link(shell, m_args);
    if (!open_display(config.product_name))
        return RunResult{k_exit_failure, std::string("cannot open display")};

    prepare_automation();
    paint_tiles_on_cpu();
    PageOptions page;
    page.intercept_links = m_intercept_links;
    const ProfilePlaces places = choose_profile_places(config.identifier, page.notices, m_err);
    WebKitWebContext* web_context = make_web_context(places, context.assets);
    enable_automation(web_context, [&shell] {
        return shell.main_window() ? shell.main_window()->view() : nullptr;
    });

    ShellServices services(config.identifier, config.product_name);
    CommandHost host(context.command_grant, facilities(shell, shell, services));
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    shell.attach(loop, host);
    exit_signals().on_signal = [&shell] { shell.request_exit(k_exit_ok); };

    std::unique_ptr<StatusNotifierTray> tray;
    const bool ready =
        open_main_window(shell, config.windows, web_context, page, m_on_bridge_secret, m_err) &&
        run_setup(shell, m_setup, context, claim.runtime, tray, m_err);
    const int exit_code = ready ? run_loop(shell, loop) : k_exit_failure;

    exit_signals().on_signal = nullptr;
    shell.detach_host();
    tray.reset();
    shell.set_main_window(nullptr);
    g_main_loop_unref(loop);
    g_object_unref(web_context);
    return RunResult{exit_code, std::nullopt};
}

int program_entry(int argc, char** argv, const AssetTable& assets,
                  BridgeSecretSink on_bridge_secret) {
    open_missing_std_streams();
    hold_exit_signals();
    // Nothing we or the web processes write is for other users: the profile holds the token.
    umask(077);
    // A fatal stop anywhere on the main thread ends the process with 101, its message first.
    std::set_terminate([] {
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                std::cerr << "fatal: " << e.what() << "\n";
            } catch (...) {
                std::cerr << "fatal: unknown error\n";
            }
        }
        std::cerr.flush();
        _exit(k_exit_failure);
    });
    std::vector<std::string> args(argv, argv + argc);
    GtkFramework framework(args, std::cerr);
    framework.report_bridge_secret(std::move(on_bridge_secret));
    EmbeddedIconLoader icons;
    return run_app(framework, std::cerr, assets, &icons);
}

}  // namespace rizori::linux_shell
