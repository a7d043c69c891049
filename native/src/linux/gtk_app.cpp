#include "linux/gtk_app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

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
#include "linux/automation.h"
#include "linux/autostart.h"
#include "linux/crash_reload.h"
#include "linux/hotkey.h"
#include "linux/page_bridge.h"
#include "linux/services.h"
#include "linux/single_instance.h"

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
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// SIGTERM, SIGINT and SIGHUP end the program with 0. Their handlers go in first thing, so a
// signal during start-up is only remembered and ends the loop as soon as it runs.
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

void install_exit_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, &on_exit_signal, nullptr);
        sigaddset(&set, signal);
    }
    // The entry program blocked them for the time the libraries took to load; one that came
    // meanwhile is delivered now, to the handler.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Makes `path` (and its parents) a folder only we can enter: the profile holds the session's
// token. A folder left open by an earlier version is closed.
void make_private_folder(const std::string& path, std::ostream& err) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0 || chmod(path.c_str(), 0700) != 0)
        err << "cannot make " << path << " private: " << std::strerror(errno) << "\n";
}

class Shell;

class MainWindow : public Window {
  public:
    MainWindow(Shell& shell, const WindowConfig& config, WebKitWebContext* context,
               bool intercept_links, const BridgeSecretSink& on_secret);
    ~MainWindow() override;

    std::string label() const override { return m_label; }
    PlatformError show() override;
    PlatformError set_focus() override;

    WebKitWebView* view() const { return m_view; }
    bool shows_local_page() const;
    void forget_widgets() {
        m_window = nullptr;
        m_view = nullptr;
    }

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    CallOrigin origin() const;

    Shell& m_shell;
    std::string m_label;
    std::string m_secret;
    DocumentListeners m_listeners;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::string m_start_uri;
    // Answers that arrive after the window is gone must not touch it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    ReloadBudget m_reloads;
    guint m_reload_source = 0;
};

class Shell : public ShellApp, public PageChannel {
  public:
    explicit Shell(std::vector<std::string> schemes) {
        if (!schemes.empty()) m_links = std::make_unique<DeepLinkService>(std::move(schemes));
    }

    Window* find_window(std::string_view label) override {
        return m_main && m_main->label() == label ? m_main.get() : nullptr;
    }

    void request_exit(int code) override {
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
        if (!m_host) return std::nullopt;
        return m_host->emit(event, payload_json);
    }

    DeepLinkService* deep_links() override { return m_links.get(); }

    PlatformError call_page(std::string_view window_label, uint64_t callback_id,
                            const std::string& payload_json) override {
        auto* window = static_cast<MainWindow*>(find_window(window_label));
        if (!window || !window->view()) return "no window " + std::string(window_label);
        // Only our own page has the receiving function; a foreign page gets nothing.
        if (!window->shows_local_page())
            return std::string("the window does not show the application");
        const std::string script = delivery_script(callback_id, payload_json);
        webkit_web_view_evaluate_javascript(window->view(), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return std::nullopt;
    }

    void window_destroyed() {
        if (m_main) m_main->forget_widgets();
        request_exit(k_exit_ok);  // closing `main` ends the program; the tray does not keep it
    }

    GMainLoop* m_loop = nullptr;
    int m_exit_code = k_exit_ok;
    CommandHost* m_host = nullptr;
    const AssetTable* m_assets = nullptr;
    std::unique_ptr<MainWindow> m_main;

  private:
    std::unique_ptr<DeepLinkService> m_links;
};

MainWindow::MainWindow(Shell& shell, const WindowConfig& config, WebKitWebContext* context,
                       bool intercept_links, const BridgeSecretSink& on_secret)
    : m_shell(shell), m_label(config.label), m_secret(make_bridge_secret()) {
    if (on_secret) on_secret(m_secret);
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_accept_focus(window, config.focusable);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string detailed =
        "script-message-with-reply-received::" + std::string(k_message_handler);
    g_signal_connect(content, detailed.c_str(), G_CALLBACK(&MainWindow::on_message), this);
    // In the bridge's own world: no script of the page or of any sub-frame can post to it.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, k_message_handler.data(), k_bridge_world.data());
    const std::string origin_pattern = std::string(k_app_origin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    const std::string world_script = bridge_world_script(m_secret);
    const std::string page_script = bridge_page_script(intercept_links);
    WebKitUserScript* scripts[] = {
        webkit_user_script_new_for_world(world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                         k_bridge_world.data(), allow, nullptr),
        webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr),
    };
    for (WebKitUserScript* user_script : scripts) {
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }

    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", automation_allowed(), nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(&MainWindow::on_web_process_terminated), this);

    m_start_uri = std::string(k_app_origin) + "/" + config.url;
    webkit_web_view_load_uri(m_view, m_start_uri.c_str());
    if (config.visible) {
        gtk_widget_show_all(m_window);
        if (config.focus) gtk_window_present(window);  // a new window is never minimized
    } else {
        gtk_widget_show(GTK_WIDGET(m_view));
    }
}

MainWindow::~MainWindow() {
    if (m_reload_source) g_source_remove(m_reload_source);
    if (m_window) {
        if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

bool MainWindow::shows_local_page() const {
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri && is_local_page(uri);
}

PlatformError MainWindow::show() {
    if (!m_window) return std::string("the window is gone");
    // Mapping a hidden window; a visible (also a minimized) one is left as it is.
    if (!gtk_widget_get_visible(m_window)) gtk_widget_show(m_window);
    return std::nullopt;
}

PlatformError MainWindow::set_focus() {
    if (!m_window) return std::string("the window is gone");
    if (!gtk_widget_get_visible(m_window)) return std::nullopt;
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    if (!gdk_window) return std::nullopt;
    if (gdk_window_get_state(gdk_window) &
        (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) {
        return std::nullopt;  // nothing restores a minimized window
    }
    if (gtk_window_is_active(GTK_WINDOW(m_window))) return std::nullopt;
    // Not gtk_window_present: it would also un-minimize.
    const guint32 time =
        GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
    gdk_window_raise(gdk_window);
    gdk_window_focus(gdk_window, time);
    return std::nullopt;
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer raw) {
    auto* self = static_cast<MainWindow*>(raw);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    // The answer may come later (a command that waits on another process): the reply and the
    // context it is made in are kept until then.
    class PendingReply {
      public:
        PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
            : m_reply(webkit_script_message_reply_ref(reply)),
              m_context(JSC_CONTEXT(g_object_ref(context))) {}
        ~PendingReply() {
            webkit_script_message_reply_unref(m_reply);
            g_object_unref(m_context);
        }
        PendingReply(const PendingReply&) = delete;
        PendingReply& operator=(const PendingReply&) = delete;
        void send(const std::string& answer) const {
            JSCValue* result = jsc_value_new_string(m_context, answer.c_str());
            webkit_script_message_reply_return_value(m_reply, result);
            g_object_unref(result);
        }

      private:
        WebKitScriptMessageReply* m_reply;
        JSCContext* m_context;
    };
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const std::optional<BridgeCall> call = parse_bridge_call(text);
    if (!call) {
        pending->send(bridge_reply(false, Json("invalid message to the command bridge")));
    } else if (!self->m_shell.m_host) {
        pending->send(bridge_reply(false, Json("the command bridge is not ready")));
    } else {
        CallOrigin origin = self->origin();
        // Our page on our origin, and the secret only the bridge's world holds. No sub-frame
        // reaches the handler at all; the secret also keeps out any other script of that world.
        origin.local = self->shows_local_page() && secret_matches(self->m_secret, call->secret);
        std::weak_ptr<bool> alive = self->m_alive;
        self->m_shell.m_host->invoke(
            call->command, call->args, origin,
            [self, alive, pending, local = origin.local, command = call->command,
             args = call->args](CommandOutcome outcome) {
                if (local && !alive.expired()) self->m_listeners.note(command, args, outcome);
                pending->send(
                    bridge_reply(outcome.ok, outcome.ok ? outcome.value : Json(outcome.error)));
            });
    }
    return TRUE;
}

CallOrigin MainWindow::origin() const {
    CallOrigin origin;
    origin.window_label = m_label;
    origin.webview_label = m_label;
    return origin;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer raw) {
    auto* self = static_cast<MainWindow*>(raw);
    if (event != WEBKIT_LOAD_COMMITTED || !self->m_shell.m_host) return;
    // A new document: the subscriptions of the one before it end here, as it never unlistens.
    CallOrigin origin = self->origin();
    origin.local = true;
    self->m_listeners.drop(*self->m_shell.m_host, origin);
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer raw) {
    auto* self = static_cast<MainWindow*>(raw);
    // Ended by us on the way out: nothing to bring back. One reload per crash.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->m_reload_source) return;
    const std::chrono::milliseconds wait = self->m_reloads.take(ReloadBudget::Clock::now());
    // The session lives in local storage, so the page comes back signed in.
    self->m_reload_source = g_timeout_add(
        static_cast<guint>(wait.count()),
        +[](gpointer data) {
            auto* window = static_cast<MainWindow*>(data);
            window->m_reload_source = 0;
            if (window->m_view)
                webkit_web_view_load_uri(window->m_view, window->m_start_uri.c_str());
            return G_SOURCE_REMOVE;
        },
        self);
}

void MainWindow::on_destroy(GtkWidget*, gpointer raw) {
    auto* self = static_cast<MainWindow*>(raw);
    self->m_shell.window_destroyed();
}

void serve_asset(WebKitURISchemeRequest* request, gpointer raw) {
    auto* shell = static_cast<Shell*>(raw);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_local_page(uri) || !shell->m_assets) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const AssetLookup found = lookup_asset(*shell->m_assets, path ? path : "/");
    if (!found.asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, found.error.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const Asset& asset = *found.asset;
    GBytes* bytes = g_bytes_new(asset.bytes.data(), asset.bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
    // The page sees the type in the response headers too, as it would from a web server.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", asset.mime_type.c_str());
    soup_message_headers_replace(headers, "Content-Length",
                                 std::to_string(asset.bytes.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

RunResult GtkFramework::run(AppContext context) {
    Shell shell(m_schemes);

    // A second start hands over to the running instance and ends here, before any window.
    const std::string socket_name = context.config.identifier + ".sock";
    const RuntimeFolder folder = runtime_directory(socket_name.size());
    const std::optional<std::string>& runtime = folder.path;
    std::unique_ptr<UnixSingleInstance> instance;
    if (!runtime) {
        // Two windows would now share one profile: the user should hear of it.
        m_err << "single instance is off, no private folder for its socket: " << folder.problems
              << "\n";
    } else {
        instance = std::make_unique<UnixSingleInstance>(*runtime, context.config.identifier);
        const bool first = instance->claim([this, &shell](uint32_t tag, std::string_view data) {
            const std::optional<HandOver> hand_over = decode_hand_over(tag, data);
            if (hand_over && m_on_second)
                m_on_second(shell, hand_over->args, hand_over->working_directory);
        });
        if (!first) {
            send_hand_over(*instance, working_directory(), m_args);
            return RunResult{k_exit_ok, std::nullopt};
        }
        if (!instance->listen_error().empty())
            m_err << "single instance: later starts cannot reach this one: "
                  << instance->listen_error() << "\n";
    }

    // A link that starts the program becomes the current link; no page listens yet.
    if (DeepLinkService* links = shell.deep_links()) {
        if (std::optional<std::vector<std::string>> accepted = links->accept_arguments(m_args)) {
            (void)shell.emit(k_deep_link_event, deep_link_payload(*accepted));
        }
    }

    gdk_set_allowed_backends("x11");  // the hotkey is an X key grab
    g_set_prgname("rizori");          // the window class the desktop entry names
    if (!gtk_init_check(nullptr, nullptr))
        return RunResult{k_exit_failure, std::string("cannot open display")};
    g_set_application_name(context.config.product_name.c_str());
    if (GList* icons = embedded_icon_pixbufs()) {
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
    }

    prepare_automation();
    // Profile data (local storage, and so the session) persists under the identifier.
    const std::string data_dir =
        std::string(g_get_user_data_dir()) + "/" + context.config.identifier;
    const std::string cache_dir =
        std::string(g_get_user_cache_dir()) + "/" + context.config.identifier;
    make_private_folder(data_dir, m_err);
    make_private_folder(cache_dir, m_err);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    shell.m_assets = &context.assets;
    webkit_web_context_register_uri_scheme(web_context, k_app_scheme.data(), &serve_asset, &shell,
                                           nullptr);
    // One embedded document, never browsed: no back-forward or large resource caches.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    enable_automation(web_context,
                      [&shell] { return shell.m_main ? shell.m_main->view() : nullptr; });

    GioOpener opener;
    DBusNotifier notifier(context.config.product_name);
    // Shared with the autostart worker, which may outlive this frame on a hung disk.
    auto entry_files = std::make_shared<DiskEntryFiles>();
    std::shared_ptr<XdgAutostartStore> disk_autostart(
        new XdgAutostartStore(XdgAutostartStore::default_system_folder(),
                              XdgAutostartStore::default_user_folder(),
                              context.config.identifier + ".desktop", *entry_files),
        [entry_files](XdgAutostartStore* store) { delete store; });
    BackgroundLaunchAtLogin autostart(disk_autostart);
    X11GlobalShortcuts shortcuts;
    CommandFacilities facilities;
    facilities.app = &shell;
    facilities.page = &shell;
    facilities.opener = m_opener ? &opener : nullptr;
    facilities.launch_at_login = m_launch_at_login ? &autostart : nullptr;
    facilities.notifier = m_notifications ? &notifier : nullptr;
    facilities.shortcuts = m_shortcuts ? &shortcuts : nullptr;
    facilities.program_path = program_path(m_args);
    CommandHost host(context.command_grant, facilities);
    shell.m_host = &host;

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    shell.m_loop = loop;
    exit_signals().on_signal = [&shell] { shell.request_exit(k_exit_ok); };

    int exit_code = k_exit_ok;
    std::unique_ptr<IndicatorTray> tray;
    bool ready = true;
    if (context.config.windows.empty()) {
        m_err << window_failure_text("no window in the configuration") << "\n";
        ready = false;
        exit_code = k_exit_failure;
    } else {
        try {
            shell.m_main = std::make_unique<MainWindow>(shell, context.config.windows.front(),
                                                        web_context, m_intercept_links,
                                                        m_on_bridge_secret);
        } catch (const std::exception& e) {
            m_err << window_failure_text(e.what()) << "\n";
            ready = false;
            exit_code = k_exit_failure;
        }
    }
    if (ready && m_setup) {
        tray = std::make_unique<IndicatorTray>(shell, context.config.identifier,
                                               runtime.value_or(std::string()));
        const SetupOutcome outcome = m_setup(shell, *tray, context.default_window_icon);
        if (std::optional<std::string> failure = setup_failure_text(outcome)) {
            m_err << *failure << "\n";
            ready = false;
            exit_code = k_exit_failure;
        }
    }
    // A signal that came during start-up ends the program before its loop runs.
    if (ready && !exit_signals().received) {
        g_main_loop_run(loop);
        exit_code = shell.m_exit_code;
    }

    exit_signals().on_signal = nullptr;
    shell.m_host = nullptr;
    tray.reset();
    shell.m_main.reset();
    g_main_loop_unref(loop);
    g_object_unref(web_context);
    return RunResult{exit_code, std::nullopt};
}

int program_entry(int argc, char** argv, const AssetTable& assets,
                  BridgeSecretSink on_bridge_secret) {
    install_exit_signals();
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
