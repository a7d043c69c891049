/*
 * Assembles the application's built-in settings, package data, default icon, permission lists and
 * command grant into one AppContext. The identifier, version and development address at the top go
 * through strict checks, so a bad edit to one of them throws std::invalid_argument during start-up
 * instead of travelling on. build_app_context drives this in order: identifier, address, icon,
 * version, then grant and assets. The helpers keep no state between calls.
 */
#include "core/app_context.h"

#include <stdexcept>

#include "core/text.h"

namespace rizori {

namespace {

constexpr std::string_view k_identifier = "app.rizori.desktop";
constexpr std::string_view k_version = "0.1.0";
constexpr std::string_view k_dev_server = "http://localhost:1420/";

// Empty text counts as no number, so a caller that passes this test can hand the text to
// std::stoul without it throwing for lack of digits.
bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

unsigned parse_numeric(std::string_view s) {
    // Nine digits at most keep the value at or below 999999999, which fits a 32-bit unsigned. A
    // leading zero is refused except in plain "0": "10" passes, "01" throws.
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0') || s.size() > 9) {
        throw std::invalid_argument("invalid version number \"" + std::string(s) + "\"");
    }
    return static_cast<unsigned>(std::stoul(std::string(s)));
}

bool valid_dotted_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    for (const std::string& part : split_all(s, '.')) {
        if (part.empty()) return false;
        for (char c : part) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                            (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        // With the rule on, "rc.1" passes and "rc.01" fails, while "01a" passes because it is not
        // purely digits.
        if (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
    }
    return true;
}

DevServerAddress parse_dev_server(std::string_view text) {
    constexpr std::string_view k_scheme = "http://";
    if (!text.starts_with(k_scheme)) throw std::invalid_argument("invalid development address");
    const std::string_view rest = text.substr(k_scheme.size());
    const size_t slash = rest.find('/');
    // Without a slash, npos makes this take the whole rest and the path becomes "/". The built-in
    // address gives host "localhost", port 1420 and path "/".
    const std::string_view authority = rest.substr(0, slash);
    const size_t colon = authority.find(':');
    DevServerAddress address;
    address.host = std::string(authority.substr(0, colon));
    address.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (address.host.empty() || colon == std::string_view::npos)
        throw std::invalid_argument("invalid development address");
    const std::string_view port = authority.substr(colon + 1);
    // The length is tested before std::stoul runs, so the conversion sees 99999 at most and cannot
    // overflow.
    if (!is_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535) {
        throw std::invalid_argument("invalid development address port");
    }
    address.port = static_cast<unsigned>(std::stoul(std::string(port)));
    return address;
}

std::optional<Icon> load_default_icon(IconLoader* icons) {
    if (!icons) return std::nullopt;
    int width = icons->system_icon_width();
    int height = icons->system_icon_height();
    // Each side falls back on its own when the loader reports no usable size.
    if (width < 1) width = 32;
    if (height < 1) height = 32;
    return icons->load(width, height);
}

}  // namespace

SemanticVersion SemanticVersion::parse(std::string_view text) {
    SemanticVersion v;
    std::string_view core = text;
    // Build metadata is cut off first because it may hold a dash: in "1.2.3+a-b" the search for a
    // pre-release would otherwise split inside "a-b".
    if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_dotted_identifiers(v.build, false))
            throw std::invalid_argument("invalid build metadata");
        core = core.substr(0, plus);
    }
    if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        if (!valid_dotted_identifiers(v.pre_release, true))
            throw std::invalid_argument("invalid pre-release");
        core = core.substr(0, dash);
    }
    const std::vector<std::string> parts = split_all(core, '.');
    if (parts.size() != 3)
        throw std::invalid_argument("invalid version \"" + std::string(text) + "\"");
    v.major = parse_numeric(parts[0]);
    v.minor = parse_numeric(parts[1]);
    v.patch = parse_numeric(parts[2]);
    return v;
}

bool is_valid_identifier(std::string_view identifier) {
    const std::vector<std::string> labels = split_all(identifier, '.');
    if (labels.size() != 3) return false;
    for (const std::string& label : labels) {
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        }
    }
    return true;
}

AppContext build_app_context(const AssetTable& assets, IconLoader* icons) {
    AppContext context;
    BuiltInConfig& config = context.config;
    config.product_name = "Rizori";
    config.version = std::string(k_version);
    config.identifier = std::string(k_identifier);
    if (!is_valid_identifier(config.identifier))
        throw std::invalid_argument("invalid application identifier");
    // The default label "main" is the one make_command_grant allows; a window with another label
    // would have its commands refused.
    config.windows.push_back(WindowConfig{});

    config.dev_server = parse_dev_server(k_dev_server);
    config.front_end_dist = "../dist";
    config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};
    config.link_schemes = {"rizori"};
    config.content_security_policy = std::nullopt;

    context.default_window_icon = load_default_icon(icons);

    context.package =
        PackageInfo{"Rizori", SemanticVersion::parse(config.version), "", "", "rizori-desktop"};

    for (const char* name :
         {"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
          "core:resources", "core:tray", "core:webview", "core:window", "autostart", "deep-link",
          "global-shortcut", "notification", "opener"}) {
        context.permission_catalogues.push_back({name});
    }
    context.command_grant = make_command_grant();
    // Copies a pointer and a view, not the contents, so the asset map must outlive the context.
    context.assets = assets;
    return context;
}

}  // namespace rizori
