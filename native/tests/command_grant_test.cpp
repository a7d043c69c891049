/*
 * Pins down what the built-in grant lets a page do, in two layers. `check_command` decides by
 * command name, window label and whether the page is local; `check_open_url` then decides by
 * address for the one command that carries a URL scope. Both answer nothing when the call may go
 * ahead, or else the exact refusal text. The expected names are written out here and compared with
 * the grant in both directions, so a command added to or dropped from one side alone fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/command_grant.h"

namespace rizori {
namespace {

// The granted commands, group by group, held here independently of the grant's own table.
std::vector<std::string> expected_names() {
    // Adding or removing a command in the grant means changing this list and the count of 118
    // checked below.
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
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
    // Builds the full name that the page sends, so group "app" with "version" gives
    // "plugin:app|version".
    std::vector<std::string> names;
    for (const auto& [group, commands] : groups) {
        for (const std::string& c : commands) names.push_back("plugin:" + group + "|" + c);
    }
    // Lets the lists above stand in any order. The result is compared element by element with
    // names taken from the grant.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CommandGrant, GrantsExactlyTheListedCommandsOncePerName) {
    const std::vector<std::string> expected = expected_names();
    // Guards the list itself: a name removed both here and from the grant would still compare
    // equal, but not with this count.
    ASSERT_EQ(expected.size(), 118u);
    const CommandGrant grant = make_command_grant();
    std::vector<std::string> granted;
    // The names are gathered without sorting, so the comparison below also needs `allowed` to
    // iterate in name order.
    for (const auto& [name, entries] : grant.allowed) {
        granted.push_back(name);
        // One entry for each name, so no second entry can widen a command to other windows or to
        // remote pages. It must hold before `front()` is used.
        ASSERT_EQ(entries.size(), 1u) << name;
        const GrantEntry& e = entries.front();
        EXPECT_EQ(e.context, GrantContext::local) << name;
        ASSERT_EQ(e.windows.size(), 1u) << name;
        EXPECT_EQ(e.windows.front().text(), "main") << name;
        EXPECT_TRUE(e.webviews.empty()) << name;
        // The address check belongs to `open_url` alone; an entry with this flag on another
        // command, or without it here, fails.
        EXPECT_EQ(e.uses_url_scope, name == "plugin:opener|open_url") << name;
    }
    EXPECT_EQ(granted, expected);
    EXPECT_EQ(granted_command_names(), expected);
    EXPECT_TRUE(grant.denied.empty());
    // The single scope is the one for `open_url`, which the opener tests fetch with `at`.
    ASSERT_EQ(grant.command_scopes.size(), 1u);
    // With nothing allowed globally, an address can get through only by the command's own scope.
    EXPECT_TRUE(grant.opener_global_scope.allow.empty());
}

// One call and its expected verdict. `window` fills both labels of the call's origin.
struct CheckCase {
    const char* name;
    const char* command;
    const char* window;
    bool local;
    bool allowed;
};

class CommandCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CommandCheck, PassesOnlyGrantedNamesFromLocalMain) {
    // Built once and shared by the cases, which only read it.
    static const CommandGrant grant = make_command_grant();
    const CheckCase& c = GetParam();
    const std::optional<std::string> refused =
        check_command(grant, c.command, {c.window, c.window, c.local});
    if (c.allowed) {
        EXPECT_EQ(refused, std::nullopt);
    } else {
        // The text is the same whether the name, the window or the remote page was the reason, so
        // a caller cannot tell them apart.
        EXPECT_EQ(refused, "Command " + std::string(c.command) + " not allowed by ACL");
    }
}

// Each refused row differs from the first row in one thing: the name, the window or `local`.
// "main2" and "Main" show that the label must match as a whole and with its case. The `menu|popup`
// row passes because this check looks at the grant, not at whether a command is implemented.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandCheck,
    ::testing::Values(
        CheckCase{"ShowFromMain", "plugin:window|show", "main", true, true},
        CheckCase{"UnusedButGranted", "plugin:menu|popup", "main", true, true},
        CheckCase{"ShowFromOtherWindow", "plugin:window|show", "settings", true, false},
        CheckCase{"ShowFromRemotePage", "plugin:window|show", "main", false, false},
        CheckCase{"CloseNotGranted", "plugin:window|close", "main", true, false},
        CheckCase{"HideNotGranted", "plugin:window|hide", "main", true, false},
        CheckCase{"OpenPathNotGranted", "plugin:opener|open_path", "main", true, false},
        CheckCase{"UnregisterAllNotGranted", "plugin:global-shortcut|unregister_all", "main", true,
                  false},
        CheckCase{"DeepLinkRegisterNotGranted", "plugin:deep-link|register", "main", true, false},
        CheckCase{"LabelPrefixIsNotMain", "plugin:window|show", "main2", true, false},
        CheckCase{"LabelCaseMatters", "plugin:window|show", "Main", true, false},
        CheckCase{"NameCaseMatters", "plugin:window|Show", "main", true, false},
        CheckCase{"EmptyName", "", "main", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandCheck, DenyEntriesWinOverAllowEntries) {
    CommandGrant grant = make_command_grant();
    // Only the context is filled in. The entry names no window, yet it refuses the call from
    // "main".
    GrantEntry deny;
    deny.context = GrantContext::local;
    // The allow entry for the same name stays in place, so the refusal shows that a deny entry
    // takes precedence.
    grant.denied["plugin:window|show"].push_back(deny);
    EXPECT_EQ(check_command(grant, "plugin:window|show", {"main", "main", true}),
              "Command plugin:window|show not allowed by ACL");
    // A deny entry for local pages leaves nothing else refused.
    EXPECT_EQ(check_command(grant, "plugin:window|set_focus", {"main", "main", true}),
              std::nullopt);
}

// "*" stands for any run of characters, even none: "pop-*" takes "pop-" but not "pop", which lacks
// the dash. "?" stands for exactly one, so "w?n" takes "win" but not "wn". An empty pattern does
// not compile, so a result must be checked before use unless the text is known to be good.
TEST(LabelPattern, MatchesWildcardsAndRejectsEmpty) {
    EXPECT_EQ(LabelPattern::compile(""), std::nullopt);
    const LabelPattern any = *LabelPattern::compile("pop-*");
    EXPECT_TRUE(any.matches("pop-"));
    EXPECT_TRUE(any.matches("pop-up"));
    EXPECT_FALSE(any.matches("pop"));
    const LabelPattern one = *LabelPattern::compile("w?n");
    EXPECT_TRUE(one.matches("win"));
    EXPECT_FALSE(one.matches("wn"));
}

struct OpenCase {
    const char* address;
    bool allowed;
};

class OpenerScope : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenerScope, OpensOnlyWebAddresses) {
    const CommandGrant grant = make_command_grant();
    const UrlScope& scope = grant.command_scopes.at("plugin:opener|open_url");
    // Goes through the grant's real scopes, with no program named, so the refusal has no "with"
    // part.
    const std::optional<std::string> refused =
        check_open_url(scope, grant.opener_global_scope, GetParam().address, std::nullopt);
    if (GetParam().allowed) {
        EXPECT_EQ(refused, std::nullopt);
    } else {
        EXPECT_EQ(refused, "Not allowed to open url " + std::string(GetParam().address));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerScope,
    ::testing::Values(
        OpenCase{"http://example.com/", true},
        OpenCase{"https://accounts.example.com/o/oauth2/auth?x=1", true},
        OpenCase{"HTTPS://EXAMPLE.COM", true}, OpenCase{"mailto:someone@example.com", false},
        OpenCase{"tel:+4912345", false}, OpenCase{"file:///etc/passwd", false},
        // A file address with a host reads as one of a scheme; only the scheme refuses it.
        OpenCase{"file://localhost/etc/passwd", false}, OpenCase{"FILE://host/x", false},
        OpenCase{"javascript:alert(1)", false}, OpenCase{"", false}, OpenCase{"https://", false},
        OpenCase{"https:example.com", false}, OpenCase{"https://exa mple.com", false},
        OpenCase{"https://example.com/\n--flag", false}, OpenCase{"httpx://example.com", false}));

TEST(OpenerScope, FileAddressesAreRefusedByTheSchemeListAlone) {
    // The same addresses pass a scope that lists `file`: the refusal above is the grant's scheme
    // list, not the address being unreadable.
    const UrlScope with_file{{{"http"}, {"https"}, {"file"}}, {}};
    for (const char* address : {"file://localhost/etc/passwd", "FILE://host/x"})
        EXPECT_EQ(check_open_url(with_file, {}, address, std::nullopt), std::nullopt) << address;
    // Two entries, http and https. Adding a scheme to the grant has to be a deliberate change here
    // as well.
    EXPECT_EQ(make_command_grant().command_scopes.at("plugin:opener|open_url").allow.size(), 2u);
}

// The refusal ends in "with dialer" when a program was asked for. An allow entry that gives just a
// scheme does not stand in the way of a named program.
TEST(OpenerScope, NamesTheProgramWhenRefusing) {
    const UrlScope scope{{{"https"}}, {}};
    EXPECT_EQ(check_open_url(scope, {}, "tel:1", std::string("dialer")),
              "Not allowed to open url tel:1 with dialer");
    EXPECT_EQ(check_open_url(scope, {}, "https://a.example", std::string("firefox")), std::nullopt);
    // Empty scopes refuse even a well-formed https address: nothing is allowed unless an entry
    // lists it.
    EXPECT_EQ(check_open_url({}, {}, "https://a.example", std::nullopt),
              "Not allowed to open url https://a.example");
    // The same scheme stands in both lists, and the deny list wins.
    const UrlScope denied{{{"https"}}, {{"https"}}};
    EXPECT_EQ(check_open_url(denied, {}, "https://a.example", std::nullopt),
              "Not allowed to open url https://a.example");
}

}  // namespace
}  // namespace rizori
