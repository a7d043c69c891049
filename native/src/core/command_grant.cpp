/*
 * Decides which commands a page may call and which addresses it may have opened. The built-in
 * table of groups is flattened into sorted wire names, and make_command_grant turns each name into
 * an entry for local content in the main window. check_command later compares a call's name and
 * origin with those entries, and check_open_url compares an address's scheme with the deny and
 * allow lists. Both return nothing for permission and a message for refusal, so an engaged result
 * means the call must not go on. The tables are built on first use and then shared unchanged.
 */
#include "core/command_grant.h"

#include <algorithm>
#include <stdexcept>

#include "core/text.h"

namespace rizori {

namespace {

// Holds views, not copies; this works because the table below is filled from string literals,
// which live as long as the program.
struct GroupCommands {
    std::string_view group;
    std::vector<std::string_view> commands;
};

// The resolved grant: the framework core's default sets, window show and focus, and the
// plugin sets the page needs (autostart, deep-link, two shortcut commands, notification,
// opening a URL).
const std::vector<GroupCommands>& grant_groups() {
    // Built once, on the first call, and handed out by reference. A group added here also has to
    // be in the list of known groups in commands.cpp, or CommandHost::invoke answers that the
    // plugin was not found.
    static const std::vector<GroupCommands> groups = {
        {"app",
         {"bundle_type", "framework_version", "identifier", "name", "register_listener",
          "remove_listener", "supports_multiple_windows", "version"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"deep-link", {"get_current"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"global-shortcut", {"register", "unregister"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "remove_listener",
          "request_permission", "show"}},
        {"opener", {"open_url"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_focus",
          "show",
          "theme",
          "title"}},
    };
    return groups;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // p and t walk the pattern and the text. star remembers the last wildcard taken and mark the
    // text position from which it is being tried; npos means there is none to go back to.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // A mismatch behind a recorded star lets that star swallow one more character and
            // tries again. With "ma*n" and "main", the "n" fails on "i", mark moves from 2 to 3,
            // and the "n" then matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Text is used up here, so the match holds only if nothing but stars was left in the pattern.
    return p == pattern.size();
}

bool entry_matches(const GrantEntry& entry, const CallOrigin& origin) {
    const GrantContext page = origin.local ? GrantContext::local : GrantContext::remote;
    // The context has to agree before a label counts. After that one matching webview or window
    // label is enough, and an entry with no patterns matches nothing.
    if (entry.context != page) return false;
    for (const LabelPattern& p : entry.webviews) {
        if (p.matches(origin.webview_label)) return true;
    }
    for (const LabelPattern& p : entry.windows) {
        if (p.matches(origin.window_label)) return true;
    }
    return false;
}

// The scheme of an address that names a host ("scheme://host..."), in lower case.
std::optional<std::string> hierarchical_scheme(std::string_view address) {
    const size_t colon = address.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        const char c = address[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool ok =
            alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
    }
    const std::string_view rest = address.substr(colon + 1);
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') return std::nullopt;
    return ascii_lower(address.substr(0, colon));
}

bool scope_matches(const std::vector<UrlScopeEntry>& entries, std::string_view address) {
    // Blanks and control characters never reach the system opener.
    for (char c : address) {
        // Where plain char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; the cast keeps UTF-8 text apart from them.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    const std::optional<std::string> scheme = hierarchical_scheme(address);
    if (!scheme) return false;
    for (const UrlScopeEntry& entry : entries) {
        // The address's scheme was lowered above but the entry's is taken as it is, so scope
        // entries have to be written in lower case.
        if (entry.scheme == *scheme) return true;
    }
    return false;
}

}  // namespace

std::optional<LabelPattern> LabelPattern::compile(std::string_view pattern) {
    // Empty text is the one pattern refused; everything else is kept as written and interpreted
    // when matching.
    if (pattern.empty()) return std::nullopt;
    LabelPattern compiled;
    compiled.m_text = std::string(pattern);
    return compiled;
}

bool LabelPattern::matches(std::string_view label) const { return glob_match(m_text, label); }

const std::vector<std::string>& granted_command_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const GroupCommands& g : grant_groups()) {
            for (std::string_view c : g.commands) {
                // Group "app" and command "version" become "plugin:app|version", the form in which
                // names arrive at check_command.
                all.push_back("plugin:" + std::string(g.group) + "|" + std::string(c));
            }
        }
        std::sort(all.begin(), all.end());
        return all;
    }();
    return names;
}

CommandGrant make_command_grant() {
    CommandGrant grant;
    for (const std::string& name : granted_command_names()) {
        std::optional<LabelPattern> main = LabelPattern::compile("main");
        if (!main) throw std::runtime_error("invalid window pattern \"main\"");
        GrantEntry entry;
        entry.context = GrantContext::local;
        entry.windows.push_back(std::move(*main));
        entry.uses_url_scope = name == k_open_url_command;
        grant.allowed[name].push_back(std::move(entry));
    }
    // Stored under the same constant that CommandHost::open_url looks up. Without this entry that
    // lookup falls back to an empty scope, and web addresses would be refused.
    grant.command_scopes[std::string(k_open_url_command)] = UrlScope{{{"http"}, {"https"}}, {}};
    return grant;
}

std::optional<std::string> check_command(const CommandGrant& grant, std::string_view name,
                                         const CallOrigin& origin) {
    const std::string refused = "Command " + std::string(name) + " not allowed by ACL";
    // Denials are checked first and win over whatever is allowed. They compare the context alone,
    // so a denial for local pages holds whatever the window or webview label is.
    if (const auto denied = grant.denied.find(name); denied != grant.denied.end()) {
        const GrantContext page = origin.local ? GrantContext::local : GrantContext::remote;
        for (const GrantEntry& entry : denied->second) {
            if (entry.context == page) return refused;
        }
    }
    const auto allowed = grant.allowed.find(name);
    // A name without an entry is refused, which makes refusal the default for commands nobody
    // listed.
    if (allowed == grant.allowed.end()) return refused;
    for (const GrantEntry& entry : allowed->second) {
        if (entry_matches(entry, origin)) return std::nullopt;
    }
    return refused;
}

std::optional<std::string> check_open_url(const UrlScope& command_scope,
                                          const UrlScope& global_scope, std::string_view address,
                                          const std::optional<std::string>& program) {
    std::string refused = "Not allowed to open url " + std::string(address);
    if (program) refused += " with " + *program;
    // Deny lists come first, so a scheme found in both kinds of list is refused. An address with
    // blanks or no usable scheme matches neither kind and ends at the final refusal.
    if (scope_matches(command_scope.deny, address) || scope_matches(global_scope.deny, address))
        return refused;
    if (scope_matches(command_scope.allow, address) || scope_matches(global_scope.allow, address)) {
        return std::nullopt;
    }
    return refused;
}

}  // namespace rizori
