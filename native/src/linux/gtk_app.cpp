#include "linux/gtk_app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>

#include "core/commands.h"
#include "core/deep_link.h"
#include "core/hand_over.h"
#include "linux/automation.h"
#include "linux/autostart.h"
#include "linux/hotkey.h"
#include "linux/page_bridge.h"
#include "linux/services.h"
#include "linux/single_instance.h"

namespace rizori::linux_shell {

namespace {

std::string program_path(const std::vector<std::string>& args) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    return args.empty() ? std::string("rizori") : args[0];
}

std::string working_directory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

class Shell;

class MainWindow : public Window {
  public:
    MainWindow(Shell& shell, const WindowConfig& config, WebKitWebContext* context,
               bool intercept_links);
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
    CallOrigin origin() const;

    Shell& m_shell;
    std::string m_label;
    std::string m_secret;
    DocumentListeners m_listeners;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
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
                       bool intercept_links)
    : m_shell(shell), m_label(config.label), m_secret(make_bridge_secret()) {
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
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, k_message_handler.data(), nullptr);
    const std::string detailed =
        "script-message-with-reply-received::" + std::string(k_message_handler);
    g_signal_connect(content, detailed.c_str(), G_CALLBACK(&MainWindow::on_message), this);
    const std::string origin_pattern = std::string(k_app_origin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    const std::string script = bridge_script(m_secret, intercept_links);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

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

    const std::string start = std::string(k_app_origin) + "/" + config.url;
    webkit_web_view_load_uri(m_view, start.c_str());
    if (config.visible) {
        gtk_widget_show_all(m_window);
        if (config.focus) gtk_window_present(window);  // a new window is never minimized
    } else {
        gtk_widget_show(GTK_WIDGET(m_view));
    }
}

MainWindow::~MainWindow() {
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
    std::string answer;
    const std::optional<BridgeCall> call = parse_bridge_call(text);
    if (!call) {
        answer = bridge_reply(false, Json("invalid message to the command bridge"));
    } else if (!self->m_shell.m_host) {
        answer = bridge_reply(false, Json("the command bridge is not ready"));
    } else {
        CallOrigin origin = self->origin();
        // Our page on our origin, and the secret only our injected script holds: a frame of
        // another origin can post to the handler too, but cannot know the secret.
        origin.local = self->shows_local_page() && secret_matches(self->m_secret, call->secret);
        const CommandOutcome outcome =
            self->m_shell.m_host->invoke(call->command, call->args, origin);
        if (origin.local) self->m_listeners.note(call->command, call->args, outcome);
        answer = bridge_reply(outcome.ok, outcome.ok ? outcome.value : Json(outcome.error));
    }
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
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

gboolean on_signal(gpointer shell) {
    static_cast<Shell*>(shell)->request_exit(k_exit_ok);
    return G_SOURCE_CONTINUE;
}

}  // namespace

RunResult GtkFramework::run(AppContext context) {
    Shell shell(m_schemes);

    // A second start hands over to the running instance and ends here, before any window.
    const std::optional<std::string> runtime = runtime_directory();
    std::unique_ptr<UnixSingleInstance> instance;
    if (runtime) {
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
    // Page tiles are painted by Skia on the CPU; compositing stays on the GPU. Our pages are
    // text, flat boxes and thin borders: GPU painting only adds its first-use shader builds and
    // its own memory to every start. Read by the web processes, so set before any is spawned;
    // a value in the environment wins.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // Profile data (local storage, and so the session) persists under the identifier.
    const std::string data_dir =
        std::string(g_get_user_data_dir()) + "/" + context.config.identifier;
    const std::string cache_dir =
        std::string(g_get_user_cache_dir()) + "/" + context.config.identifier;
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
    LibnotifyNotifier notifier(context.config.product_name);
    DiskEntryFiles entry_files;
    XdgAutostartStore autostart(XdgAutostartStore::default_system_folder(),
                                XdgAutostartStore::default_user_folder(),
                                context.config.identifier + ".desktop", entry_files);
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
    const guint signal_sources[] = {g_unix_signal_add(SIGTERM, &on_signal, &shell),
                                    g_unix_signal_add(SIGINT, &on_signal, &shell),
                                    g_unix_signal_add(SIGHUP, &on_signal, &shell)};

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
                                                        web_context, m_intercept_links);
        } catch (const std::exception& e) {
            m_err << window_failure_text(e.what()) << "\n";
            ready = false;
            exit_code = k_exit_failure;
        }
    }
    if (ready && m_setup) {
        tray = std::make_unique<IndicatorTray>(shell, context.config.identifier,
                                               runtime ? *runtime : std::string(g_get_tmp_dir()));
        const SetupOutcome outcome = m_setup(shell, *tray, context.default_window_icon);
        if (std::optional<std::string> failure = setup_failure_text(outcome)) {
            m_err << *failure << "\n";
            ready = false;
            exit_code = k_exit_failure;
        }
    }
    if (ready) {
        g_main_loop_run(loop);
        exit_code = shell.m_exit_code;
    }

    for (guint source : signal_sources) g_source_remove(source);
    shell.m_host = nullptr;
    tray.reset();
    shell.m_main.reset();
    g_main_loop_unref(loop);
    g_object_unref(web_context);
    return RunResult{exit_code, std::nullopt};
}

int program_entry(int argc, char** argv, const AssetTable& assets) {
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
    EmbeddedIconLoader icons;
    return run_app(framework, std::cerr, assets, &icons);
}

}  // namespace rizori::linux_shell
