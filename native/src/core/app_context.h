#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/command_grant.h"
#include "core/platform.h"

namespace rizori {

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;

    // Throws std::invalid_argument for anything that is no semantic version.
    static SemanticVersion parse(std::string_view text);
    bool operator==(const SemanticVersion&) const = default;
};

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title = "Rizori";
    int width = 1100;
    int height = 760;
    int min_width = 720;
    int min_height = 480;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focus = true, focusable = true, decorations = true, shadow = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool drag_drop_enabled = true;
    bool use_https_scheme =
        false;  // the embedded origin keeps plain http, so stored sessions survive
    bool incognito = false;
    bool zoom_hotkeys_enabled = false, javascript_disabled = false;
};

struct DevServerAddress {
    std::string host;
    unsigned port = 0;
    std::string path;
};

struct BuiltInConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    DevServerAddress dev_server;
    std::string front_end_dist;
    std::vector<std::string> packaging_icons;
    std::vector<std::string> link_schemes;
    std::optional<std::string> content_security_policy;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct PermissionCatalogue {
    std::string name;
};

struct AppContext {
    BuiltInConfig config;
    PackageInfo package;
    std::optional<Icon> default_window_icon;
    std::vector<PermissionCatalogue> permission_catalogues;
    CommandGrant command_grant;
    AssetTable assets;
};

// True when `identifier` is three lower-case dot-separated labels.
bool is_valid_identifier(std::string_view identifier);

// Builds the context once at start-up. Throws when a built-in constant fails to parse.
// `icons` may be null (no default window icon).
AppContext build_app_context(const AssetTable& assets, IconLoader* icons = nullptr);

}  // namespace rizori
