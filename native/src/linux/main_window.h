#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/commands.h"
#include "core/platform.h"
#include "linux/crash_reload.h"
#include "linux/gtk_app.h"
#include "linux/page_bridge.h"

namespace rizori::linux_shell {

// What a window needs of the program around it.
class WindowOwner {
  public:
    // The command host, or nullptr while the program does not take commands.
    virtual CommandHost* command_host() = 0;
    // The user closed the window; its widgets are gone.
    virtual void window_destroyed() = 0;

  protected:
    ~WindowOwner() = default;
};

// The window `main`: a GTK window with its web view on the embedded origin and the page bridge.
class MainWindow : public Window {
  public:
    MainWindow(WindowOwner& owner, const WindowConfig& config, WebKitWebContext* context,
               const PageOptions& page, const BridgeSecretSink& on_secret, std::ostream& err);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    std::string label() const override { return m_label; }
    PlatformError show() override;
    PlatformError set_focus() override;

    WebKitWebView* view() const { return m_view; }
    // Hands `payload_json` to the page function under `callback_id`, when our page is shown.
    PlatformError call_page(uint64_t callback_id, const std::string& payload_json);
    void forget_widgets() {
        m_window = nullptr;
        m_view = nullptr;
        m_stopped = nullptr;
    }

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    // Closing the window asks the page first: its typed work gets the question, answered here.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_page_close(WebKitWebView*, gpointer self);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    void ask_discard(WebKitScriptDialog* dialog);
    void answer_discard(bool discard);
    // Closes the window without asking the page again.
    void close_now();
    bool shows_local_page() const;
    CallOrigin origin() const;
    // A page whose web process keeps dying: a plain message over the empty view until the page
    // has loaded again.
    void show_stopped_message(std::chrono::milliseconds wait);

    WindowOwner& m_owner;
    std::string m_label;
    std::string m_secret;
    DocumentListeners m_listeners;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_stopped = nullptr;  // the message, over the view
    std::vector<std::string> m_notices;
    std::ostream& m_err;
    std::string m_start_uri;
    // Answers that arrive after the window is gone must not touch it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    ReloadBudget m_reloads;
    guint m_reload_source = 0;
    // A close asked of the page and not answered yet: the window closes anyway when it stays
    // unanswered (a page that hangs must not hold the window).
    guint m_close_wait = 0;
    // The question "Discard changes?" while it is shown, and the page's request it answers.
    GtkWidget* m_question = nullptr;
    WebKitScriptDialog* m_question_for = nullptr;
};

}  // namespace rizori::linux_shell
