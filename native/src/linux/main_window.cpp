#include "linux/main_window.h"

#include <gdk/gdkx.h>

#include <chrono>
#include <utility>

#include "linux/automation.h"

namespace rizori::linux_shell {

MainWindow::MainWindow(WindowOwner& owner, const WindowConfig& config, WebKitWebContext* context,
                       const PageOptions& page, const BridgeSecretSink& on_secret,
                       std::ostream& err)
    : m_owner(owner),
      m_label(config.label),
      m_secret(make_bridge_secret()),
      m_notices(page.notices),
      m_err(err) {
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
    const std::string page_script = bridge_page_script(page);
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
    // The view, and over it the message shown while its web process keeps dying.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m_view));
    m_stopped = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(m_stopped), TRUE);
    gtk_label_set_justify(GTK_LABEL(m_stopped), GTK_JUSTIFY_CENTER);
    gtk_widget_set_no_show_all(m_stopped, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_stopped);
    gtk_container_add(GTK_CONTAINER(m_window), overlay);
    g_signal_connect(m_window, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
    g_signal_connect(m_view, "close", G_CALLBACK(&MainWindow::on_page_close), this);
    g_signal_connect(m_view, "script-dialog", G_CALLBACK(&MainWindow::on_script_dialog), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(&MainWindow::on_web_process_terminated), this);

    m_start_uri = std::string(k_app_origin) + "/" + config.url;
    webkit_web_view_load_uri(m_view, m_start_uri.c_str());
    if (config.visible) {
        gtk_widget_show_all(m_window);
        if (config.focus) gtk_window_present(window);  // a new window is never minimized
    } else {
        gtk_widget_show(overlay);
        gtk_widget_show(GTK_WIDGET(m_view));
    }
}

MainWindow::~MainWindow() {
    if (m_reload_source) g_source_remove(m_reload_source);
    if (m_close_wait) g_source_remove(m_close_wait);
    answer_discard(false);
    if (m_window) {
        if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

PlatformError MainWindow::call_page(uint64_t callback_id, const std::string& payload_json) {
    if (!m_view) return "no window " + m_label;
    // Only our own page has the receiving function; a foreign page gets nothing.
    if (!shows_local_page()) return std::string("the window does not show the application");
    const std::string script = delivery_script(callback_id, payload_json);
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return std::nullopt;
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
    const BridgeRead read = parse_bridge_call(text);
    const std::optional<BridgeCall>& call = read.call;
    if (!call) {
        pending->send(bridge_reply(false, Json(read.error)));
    } else if (CommandHost* host = self->m_owner.command_host(); !host) {
        pending->send(bridge_reply(false, Json("the command bridge is not ready")));
    } else {
        CallOrigin origin = self->origin();
        // Our page on our origin, and the secret only the bridge's world holds. No sub-frame
        // reaches the handler at all; the secret also keeps out any other script of that world.
        origin.local = self->shows_local_page() && secret_matches(self->m_secret, call->secret);
        std::weak_ptr<bool> alive = self->m_alive;
        host->invoke(call->command, call->args, origin,
                     [self, alive, pending, local = origin.local, command = call->command,
                      args = call->args](CommandOutcome outcome) {
                         if (local && !alive.expired())
                             self->m_listeners.note(command, args, outcome);
                         pending->send(bridge_reply(
                             outcome.ok, outcome.ok ? outcome.value : Json(outcome.error)));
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
    if (event == WEBKIT_LOAD_FINISHED && self->m_stopped) gtk_widget_hide(self->m_stopped);
    CommandHost* host = self->m_owner.command_host();
    if (event != WEBKIT_LOAD_COMMITTED || !host) return;
    // A new document: the subscriptions of the one before it end here, as it never unlistens.
    CallOrigin origin = self->origin();
    origin.local = true;
    self->m_listeners.drop(*host, origin);
    host->page_replaced();
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer raw) {
    auto* self = static_cast<MainWindow*>(raw);
    // Ended by us on the way out: nothing to bring back. One reload per crash.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->m_reload_source) return;
    // The window was being closed: the page that was to answer is gone, and so is its work.
    if (self->m_close_wait || self->m_question) {
        self->answer_discard(false);
        self->close_now();
        return;
    }
    const std::chrono::milliseconds wait = self->m_reloads.take(ReloadBudget::Clock::now());
    // Past the reloads at once: the page keeps failing, and a blank window would say nothing.
    if (wait.count() > 0) self->show_stopped_message(wait);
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

void MainWindow::show_stopped_message(std::chrono::milliseconds wait) {
    if (!m_stopped) return;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    std::string text = stopped_page_text(seconds, m_notices);
    m_err << text << "\n";
    gtk_label_set_text(GTK_LABEL(m_stopped), text.c_str());
    gtk_widget_show(m_stopped);
}

void MainWindow::on_destroy(GtkWidget*, gpointer raw) {
    auto* self = static_cast<MainWindow*>(raw);
    if (self->m_close_wait) g_source_remove(self->m_close_wait);
    self->m_close_wait = 0;
    self->answer_discard(false);
    self->m_owner.window_destroyed();
}

namespace {
// How long a close waits for the page's answer before the window closes without it.
constexpr guint k_close_answer_ms = 3000;
}  // namespace

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer raw) {
    auto* self = static_cast<MainWindow*>(raw);
    if (self->m_question) {
        gtk_window_present(GTK_WINDOW(self->m_question));
        return TRUE;
    }
    if (self->m_close_wait) return TRUE;  // the page's answer is on its way
    // Another page than ours, or one that cannot answer, does not hold the window.
    if (!self->m_view || self->m_reload_source || !self->shows_local_page() ||
        !webkit_web_view_get_is_web_process_responsive(self->m_view))
        return FALSE;
    self->m_close_wait = g_timeout_add(
        k_close_answer_ms,
        +[](gpointer data) {
            auto* window = static_cast<MainWindow*>(data);
            window->m_close_wait = 0;
            window->close_now();
            return G_SOURCE_REMOVE;
        },
        self);
    // The page's beforeunload decides: nothing typed closes at once ("close"), typed work asks.
    webkit_web_view_try_close(self->m_view);
    return TRUE;
}

void MainWindow::on_page_close(WebKitWebView*, gpointer raw) {
    static_cast<MainWindow*>(raw)->close_now();
}

void MainWindow::close_now() {
    if (m_close_wait) g_source_remove(m_close_wait);
    m_close_wait = 0;
    if (m_window) gtk_widget_destroy(m_window);  // as the default close does
}

gboolean MainWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer raw) {
    auto* self = static_cast<MainWindow*>(raw);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        return FALSE;
    self->ask_discard(dialog);
    return TRUE;
}

// The page's own question, in a dialog of the window: "Keep editing" is the default, and Escape
// or closing the dialog keeps editing too.
void MainWindow::ask_discard(WebKitScriptDialog* dialog) {
    if (m_close_wait) g_source_remove(m_close_wait);
    m_close_wait = 0;
    answer_discard(false);
    m_question_for = webkit_script_dialog_ref(dialog);
    m_question =
        gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", "Discard changes?");
    gtk_window_set_title(GTK_WINDOW(m_question), "Discard changes?");
    gtk_dialog_add_button(GTK_DIALOG(m_question), "_Discard", GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(m_question), "_Keep editing", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(m_question), GTK_RESPONSE_CANCEL);
    g_signal_connect(
        m_question, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
            static_cast<MainWindow*>(data)->answer_discard(response == GTK_RESPONSE_ACCEPT);
        }),
        this);
    gtk_widget_show_all(m_question);
    if (GtkWidget* keep =
            gtk_dialog_get_widget_for_response(GTK_DIALOG(m_question), GTK_RESPONSE_CANCEL))
        gtk_widget_grab_focus(keep);
}

// Answers the page's request (a discard lets the page go, and the window closes with it).
void MainWindow::answer_discard(bool discard) {
    GtkWidget* question = std::exchange(m_question, nullptr);
    WebKitScriptDialog* request = std::exchange(m_question_for, nullptr);
    if (question) {
        g_signal_handlers_disconnect_by_data(question, this);
        gtk_widget_destroy(question);
    }
    if (!request) return;
    webkit_script_dialog_confirm_set_confirmed(request, discard);
    webkit_script_dialog_close(request);
    webkit_script_dialog_unref(request);
}

}  // namespace rizori::linux_shell
