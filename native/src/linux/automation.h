#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace rizori::linux_shell {

// WebDriver automation of the window's web view, for the desktop tests. It is allowed only when
// the environment holds RIZORI_AUTOMATION=1; no command-line argument turns it on.
inline constexpr std::string_view k_automation_variable = "RIZORI_AUTOMATION";

// Whether a value of the variable allows automation: exactly "1".
bool automation_allowed_by(const char* value);
bool automation_allowed();

// Before the first web context: without permission, WebKit's inspector-server variables are
// dropped too, so the process opens no debugging port for anyone.
void prepare_automation();

// With permission, allows automation on `context`; a WebDriver session then drives the view that
// `view` answers (the window's own view, which must be made controlled by automation).
void enable_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view);

}  // namespace rizori::linux_shell
