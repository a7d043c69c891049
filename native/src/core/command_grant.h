#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rizori {

// A window label pattern: literal text with "*" and "?" wildcards.
class LabelPattern {
  public:
    static std::optional<LabelPattern> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return m_text; }

  private:
    std::string m_text;
};

enum class GrantContext { local, remote };

struct UrlScopeEntry {
    std::string scheme;  // lower case; matches every address of the scheme
};

struct UrlScope {
    std::vector<UrlScopeEntry> allow;
    std::vector<UrlScopeEntry> deny;
};

struct GrantEntry {
    GrantContext context = GrantContext::local;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    bool uses_url_scope = false;
};

struct CommandGrant {
    std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
    std::map<std::string, UrlScope, std::less<>> command_scopes;  // by command name
    UrlScope opener_global_scope;
};

// Where a command call comes from.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = false;  // the page lies on the embedded-content origin
};

inline constexpr std::string_view k_open_url_command = "plugin:opener|open_url";

// The wire names of every granted command, ordered by name.
const std::vector<std::string>& granted_command_names();

// The grant of this build: every name for local content in window `main`, opener scope
// http and https. Throws std::runtime_error if a built-in pattern fails to compile.
CommandGrant make_command_grant();

// Nothing when the call may run; otherwise "Command X not allowed by ACL".
std::optional<std::string> check_command(const CommandGrant& grant, std::string_view name,
                                         const CallOrigin& origin);

// Nothing when the address may be opened; otherwise "Not allowed to open url U[ with P]".
std::optional<std::string> check_open_url(const UrlScope& command_scope,
                                          const UrlScope& global_scope, std::string_view address,
                                          const std::optional<std::string>& program);

}  // namespace rizori
