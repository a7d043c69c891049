/*
 * Puts WebDriver control of the web view behind one environment variable. prepare_automation
 * strips WebKit's inspector variables when permission is absent; enable_automation then hooks a
 * context, and a session started on it asks back for the view to drive. Each reads the environment
 * afresh, so the variable must not change between the two calls.
 */
#include "linux/automation.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace rizori::linux_shell {

namespace {

// Holds a callback instead of a view: the view may not exist yet when automation is enabled, and
// is looked up only when a session asks.
struct Driven {
    std::function<WebKitWebView*()> view;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer raw) {
    // The session drives the window the user sees, not a view of its own.
    return static_cast<Driven*>(raw)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer raw) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "rizori");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), raw);
}

}  // namespace

bool automation_allowed_by(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool automation_allowed() {
    return automation_allowed_by(std::getenv(std::string(k_automation_variable).c_str()));
}

void prepare_automation() {
    if (automation_allowed()) return;
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

void enable_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view) {
    if (!automation_allowed()) return;
    webkit_web_context_set_automation_allowed(context, TRUE);
    auto* driven = new Driven{std::move(view)};
    // The context owns the holder, so the raw pointer given to the signal handlers stays valid
    // while the context lives.
    g_object_set_data_full(
        G_OBJECT(context), "rizori-automation", driven,
        +[](gpointer p) { delete static_cast<Driven*>(p); });
    g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), driven);
}

}  // namespace rizori::linux_shell
