/*
 * Builds an application context from an asset table and an optional icon loader and compares the
 * result with the values the program is expected to carry. The icon tests pass in a fake loader
 * that remembers what size it was asked for, so they see the request as well as the outcome. The
 * identifier check and the version parser are tested on their own, with accepted and refused
 * strings.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "asset_fixture.h"
#include "core/app_context.h"

namespace rizori {
namespace {

// The system size and the success of a load are scripted by the constructor. load notes the size
// before it decides whether to fail, so a refused request can be inspected too.
class FakeIcons : public IconLoader {
  public:
    FakeIcons(int w, int h, bool ok) : m_w(w), m_h(h), m_ok(ok) {}
    int system_icon_width() override { return m_w; }
    int system_icon_height() override { return m_h; }
    std::optional<Icon> load(int width, int height) override {
        asked = {width, height};
        if (!m_ok) return std::nullopt;
        // Four bytes are made for each pixel, so a 48 by 48 icon holds 9216 bytes.
        return Icon{width, height,
                    std::vector<uint8_t>(static_cast<size_t>(width * height * 4), 0x80)};
    }
    // Stays {0, 0} until load runs, so comparing it with a non-zero size also proves that the
    // loader was called.
    std::pair<int, int> asked{};

  private:
    int m_w, m_h;
    bool m_ok;
};

TEST(AppContext, HoldsTheBuiltInConfiguration) {
    testing::MemoryAssets files;
    files.add("/index.html", "<!doctype html>");
    const AppContext context = build_app_context(files.table());
    EXPECT_EQ(context.config.product_name, "Rizori");
    EXPECT_EQ(context.config.version, "0.1.0");
    EXPECT_TRUE(is_valid_identifier(context.config.identifier));
    // A fatal check, because the next line indexes the first window.
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig& main = context.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Rizori");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1100, 760));
    EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(720, 480));
    EXPECT_FALSE(main.use_https_scheme);
    EXPECT_FALSE(main.incognito);
    EXPECT_FALSE(main.center);
    EXPECT_EQ(context.config.link_schemes, std::vector<std::string>{"rizori"});
    EXPECT_EQ(context.config.content_security_policy, std::nullopt);
    EXPECT_EQ(context.config.dev_server.port, 1420u);
    EXPECT_EQ(context.config.dev_server.path, "/");
    EXPECT_EQ(context.package.name, "Rizori");
    EXPECT_EQ(context.package.package_name, "rizori-desktop");
    EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(context.permission_catalogues.size(), 15u);
    EXPECT_EQ(context.command_grant.allowed.size(), 118u);
    // table() hands out the address of files, so equal pointers show that the context refers to
    // this very map. The map therefore has to outlive the context.
    EXPECT_EQ(context.assets.files, &files);
    EXPECT_EQ(context.default_window_icon, std::nullopt);
}

TEST(AppContext, DefaultIconUsesTheSystemSizeOr32) {
    const struct {
        int w, h;
        // Width and height fall back to 32 separately, and only when the system reports zero or
        // less: {-3, 24} asks for 32 by 24, while {1, 1} is kept.
        std::pair<int, int> asked;
    } cases[] = {{48, 48, {48, 48}}, {0, 0, {32, 32}}, {-3, 24, {32, 24}}, {1, 1, {1, 1}}};
    for (const auto& c : cases) {
        FakeIcons icons(c.w, c.h, true);
        const AppContext context = build_app_context({}, &icons);
        EXPECT_EQ(icons.asked, c.asked);
        ASSERT_TRUE(context.default_window_icon.has_value());
        EXPECT_EQ(context.default_window_icon->width, c.asked.first);
    }
    FakeIcons failing(32, 32, false);
    EXPECT_EQ(build_app_context({}, &failing).default_window_icon, std::nullopt);
}

TEST(Identifier, ThreeLowerCaseLabels) {
    for (const char* good : {"app.rizori.desktop", "a.b.c", "x1.y-2.z"})
        EXPECT_TRUE(is_valid_identifier(good)) << good;
    // "app.rizori" has too few labels and "a.b.c.d" too many, "a..c" has an empty one, and
    // "a.b.-c" begins a label with a hyphen, which is accepted inside one, as in "y-2".
    for (const char* bad :
         {"app.rizori", "App.rizori.desktop", "a..c", "a.b.c.d", "", "a.b.-c", "a.b c.d"}) {
        EXPECT_FALSE(is_valid_identifier(bad)) << bad;
    }
}

TEST(SemanticVersion, ParsesAndRejects) {
    EXPECT_EQ(SemanticVersion::parse("1.22.333-rc.1+build.5"),
              (SemanticVersion{1, 22, 333, "rc.1", "build.5"}));
    // Leading zeros are refused in the core numbers ("01.0.0") and in a numeric pre-release part
    // ("1.0.0-01"). A "-" or "+" with nothing after it is refused as well.
    for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01", "1.0.0+",
                            "1..0", "v1.0.0"}) {
        EXPECT_THROW(SemanticVersion::parse(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace rizori
